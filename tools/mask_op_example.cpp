// Combines two small masks with every MaskOp operator through the in-memory services and prints
// the results as rows of numbers.
#include <cstdio>
#include <cstring>

#include "matte.h"
#include "services/memory/memory_services.h"

namespace {

// The ramp divides by kWidth - 1, so the width must be at least 2; the edge needs more than 5
// columns to reach 255.
constexpr int kWidth = 8;
constexpr int kHeight = 3;

// Returns a new 8-bit mask holding a copy of kWidth * kHeight bytes, or 0 on failure; the caller
// owns the handle.
BufferHandle make_mask(const uint8_t* bytes) {
  BufferHandle mask = 0;
  uint8_t* pixels = nullptr;
  if (!CreateBuffer(&mask, 8, kWidth, kHeight, 0, 0) || !LockBuffer(mask, LOCK_READWRITE, &pixels))
    return 0;
  // One copy covers the whole mask because its rows are taken as packed, with no padding between
  // them; print_mask indexes the same way.
  std::memcpy(pixels, bytes, kWidth * kHeight);
  UnlockBuffer(mask);
  return mask;
}

void print_mask(const char* title, BufferHandle mask) {
  uint8_t* pixels = nullptr;
  // A mask that cannot be locked prints nothing, not even its title.
  if (!LockBuffer(mask, LOCK_READ, &pixels)) return;
  std::printf("%s\n", title);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      std::printf("%4d", pixels[y * kWidth + x]);
    std::printf("\n");
  }
  UnlockBuffer(mask);
}

}  // namespace

int main() {
  // A horizontal ramp as the destination, a vertical edge with a soft border as the source.
  uint8_t ramp[kWidth * kHeight], edge[kWidth * kHeight];
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Multiplying before dividing keeps the integer steps even: x = 3 gives 765 / 7 = 109, and
      // the last column is exactly 255.
      ramp[y * kWidth + x] = uint8_t(x * 255 / (kWidth - 1));
      edge[y * kWidth + x] = x < 3 ? 0 : x == 3 ? 64 : x == 4 ? 192 : 255;
    }
  // The index is the operator code passed to MaskOp, so order and count must match the loop below.
  static const char* const kOperators[] = {"0 add",
                                           "1 subtract (source - destination)",
                                           "2 difference",
                                           "3 multiply",
                                           "4 multiply by inverse",
                                           "5 max",
                                           "6 min",
                                           "7 bitwise and",
                                           "8 bitwise or",
                                           "9 clear where source is 0",
                                           "10 clear where source is 255"};

  const BufferHandle source = make_mask(edge);
  if (!source) {
    std::fprintf(stderr, "cannot create the source mask\n");
    return 1;
  }
  print_mask("source", source);
  print_mask("destination", make_mask(ramp));
  for (unsigned op = 0; op <= 10; ++op) {
    // MaskOp leaves its result in the destination, so each operator starts from a fresh ramp.
    const BufferHandle destination = make_mask(ramp);
    if (!MaskOp(source, destination, op)) {
      std::fprintf(stderr, "MaskOp %u failed\n", op);
      return 1;
    }
    char title[80];
    std::snprintf(title, sizeof title, "MaskOp %s", kOperators[op]);
    print_mask(title, destination);
    DestroyBuffer(destination);
  }
  return 0;
}
