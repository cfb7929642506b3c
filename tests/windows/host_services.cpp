// A host's own services in miniature, built as a DLL named matte_services.dll like the in-memory
// one: every buffer is a single cell, and each call served is counted by name, so a test can tell
// whose services matte.dll reached.
#include "tests/windows/host_services.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Pixels are packed without row padding, width * height * bytes_per_pixel() bytes in all;
// CreateBuffer lets in only 8 and 24 bits.
struct Buffer {
  int bits_per_pixel = 8;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  int bytes_per_pixel() const { return bits_per_pixel / 8; }
};

// Map nodes do not move, so a Buffer pointer stays valid while other buffers are added;
// CopyRectToBuffer relies on this.
std::map<BufferHandle, Buffer> buffers;
// Incremented before use, so the first handle is 1 and 0 can stand for no buffer.
BufferHandle last_handle = 0;
std::map<std::string, int> calls;
bool refuse_locks = false;
bool reported = false;
intptr_t last_report[6] = {};

// Counts the call before looking the handle up, so calls that are then refused count as well. An
// unknown handle gives null.
Buffer* served(const char* function, BufferHandle handle) {
  ++calls[function];
  const auto it = buffers.find(handle);
  return it == buffers.end() ? nullptr : &it->second;
}

// Copies between a packed w x h block and the buffer, position by position; positions outside the
// buffer take `fill` when reading (or stay untouched when it is null) and are skipped when writing.
void copy_rect(Buffer& buffer, int x, int y, int width, int height, uint8_t* block,
               const uint8_t* fill, bool to_buffer) {
  const int bpp = buffer.bytes_per_pixel();
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      // Widened so that a position near the int limits cannot overflow. With x = 3 and a width of
      // 2 on a 4-pixel-wide buffer, column 0 falls on pixel 3 and column 1 on 4, outside.
      const long long bx = static_cast<long long>(x) + column;
      const long long by = static_cast<long long>(y) + row;
      uint8_t* inside = bx >= 0 && by >= 0 && bx < buffer.width && by < buffer.height
                            ? &buffer.pixels[(by * buffer.width + bx) * bpp]
                            : nullptr;
      // The pixel's place in the caller's block, which exists whether or not the position lies in
      // the buffer.
      uint8_t* outside = block + (static_cast<long long>(row) * width + column) * bpp;
      if (inside && to_buffer)
        std::memcpy(inside, outside, bpp);
      else if (inside)
        std::memcpy(outside, inside, bpp);
      else if (fill && !to_buffer)
        std::memset(outside, *fill, bpp);
    }
}

}  // namespace

extern "C" {

int GetBufferInfo(BufferHandle handle, BufferInfo* info) noexcept {
  Buffer* buffer = served("GetBufferInfo", handle);
  if (!buffer || !info) return 0;
  // Fields not set below read as 0.
  std::memset(info, 0, sizeof *info);
  info->bitsPerPixel = buffer->bits_per_pixel;
  info->width = buffer->width;
  info->height = buffer->height;
  info->cellCount = 1;
  // An empty buffer still reports a cell side of 1, so a caller can divide by it.
  info->cellWidth = std::max(buffer->width, 1);
  info->cellHeight = std::max(buffer->height, 1);
  return 1;
}

// Each output may be null, and read_mask passes null for the bytes per pixel.
int GetBufferSize(BufferHandle handle, int* width, int* height, int* bytes_per_pixel) noexcept {
  Buffer* buffer = served("GetBufferSize", handle);
  if (!buffer) return 0;
  if (width) *width = buffer->width;
  if (height) *height = buffer->height;
  if (bytes_per_pixel) *bytes_per_pixel = buffer->bytes_per_pixel();
  return 1;
}

// Hands out the buffer's own storage, so writes take effect without waiting for the unlock. The
// lock mode is ignored.
int LockBuffer(BufferHandle handle, int, uint8_t** pixels) noexcept {
  Buffer* buffer = served("LockBuffer", handle);
  if (!buffer || !pixels || refuse_locks) return 0;
  *pixels = buffer->pixels.data();
  return 1;
}

// No lock state is kept: a known handle succeeds whether or not it was locked, and pairing shows
// only in the counts.
int UnlockBuffer(BufferHandle handle) noexcept {
  return served("UnlockBuffer", handle) != nullptr;
}

// The whole buffer is cell 0 and other indices fail. HostRefuseLocks has no effect here.
int LockCell(BufferHandle handle, int cell, uint8_t** pixels, CellInfo* info) noexcept {
  Buffer* buffer = served("LockCell", handle);
  if (!buffer || cell != 0 || !pixels || !info) return 0;
  std::memset(info, 0, sizeof *info);
  info->width = buffer->width;
  info->height = buffer->height;
  *pixels = buffer->pixels.data();
  return 1;
}

int UnlockCell(BufferHandle handle, int) noexcept {
  return served("UnlockCell", handle) != nullptr;
}

int ReadRect(BufferHandle handle, int x, int y, int width, int height, uint8_t* bytes) noexcept {
  Buffer* buffer = served("ReadRect", handle);
  if (!buffer || !bytes) return 0;
  copy_rect(*buffer, x, y, width, height, bytes, nullptr, false);
  return 1;
}

// The one fill byte is repeated over all bytes of an outside pixel; a null fill leaves those
// pixels of the block as they were.
int ReadRectFilled(BufferHandle handle, int x, int y, int width, int height, uint8_t* bytes,
                   const uint8_t* fill) noexcept {
  Buffer* buffer = served("ReadRectFilled", handle);
  if (!buffer || !bytes) return 0;
  copy_rect(*buffer, x, y, width, height, bytes, fill, false);
  return 1;
}

int WriteRect(BufferHandle handle, int x, int y, const uint8_t* bytes, int width,
              int height) noexcept {
  Buffer* buffer = served("WriteRect", handle);
  if (!buffer || !bytes) return 0;
  // copy_rect serves both directions and so takes a writable block, but with to_buffer set it only
  // reads from it.
  copy_rect(*buffer, x, y, width, height, const_cast<uint8_t*>(bytes), nullptr, true);
  return 1;
}

int CreateBuffer(BufferHandle* handle, int bits_per_pixel, int width, int height, int,
                 int) noexcept {
  // Counted directly, since there is no handle yet for served to look up.
  ++calls["CreateBuffer"];
  if (!handle || (bits_per_pixel != 8 && bits_per_pixel != 24) || width < 0 || height < 0) return 0;
  Buffer buffer{bits_per_pixel, width, height, {}};
  // The cast makes the whole product size_t. The pixels start at zero: a 5 x 2 buffer of 24 bits
  // gets 30 zero bytes.
  buffer.pixels.assign(static_cast<size_t>(width) * height * buffer.bytes_per_pixel(), 0);
  *handle = ++last_handle;
  buffers[*handle] = std::move(buffer);
  return 1;
}

int DestroyBuffer(BufferHandle handle) noexcept {
  ++calls["DestroyBuffer"];
  // Destroying the same handle twice gives 1, then 0.
  return buffers.erase(handle) == 1;
}

int CopyRectToBuffer(BufferHandle handle, int x, int y, int width, int height,
                     BufferHandle* copy) noexcept {
  Buffer* buffer = served("CopyRectToBuffer", handle);
  if (!buffer || !copy || !CreateBuffer(copy, buffer->bits_per_pixel, width, height, 0, 0))
    return 0;
  // Takes back the count of the internal creation, so that CreateBuffer's total shows only calls
  // from outside.
  --calls["CreateBuffer"];
  // Parts of the rectangle beyond the source become 0: three pixels read from x = -1 of a row {5,
  // 6} give {0, 5, 6}.
  const uint8_t none = 0;
  copy_rect(*buffer, x, y, width, height, buffers[*copy].pixels.data(), &none, false);
  return 1;
}

int InvertBytes(void*, uint8_t* bytes, int count) noexcept {
  ++calls["InvertBytes"];
  for (int i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
  return 1;
}

int ReportError(void* context, int a, int b, int c, int function, int detail) noexcept {
  ++calls["ReportError"];
  const intptr_t report[6] = {reinterpret_cast<intptr_t>(context), a, b, c, function, detail};
  // Each report replaces the previous one; the number of reports is in the call count.
  std::copy(report, report + 6, last_report);
  reported = true;
  return 1;
}

// last_handle runs on, so a handle kept from before the reset does not match a later buffer.
// last_report keeps its old values, but HostLastReport hides them while reported is false.
void HostReset(void) noexcept {
  buffers.clear();
  calls.clear();
  refuse_locks = false;
  reported = false;
}

void HostRefuseLocks(int refuse) noexcept {
  refuse_locks = refuse != 0;
}

int HostCallCount(const char* function) noexcept {
  // find, unlike indexing, adds no entry for a name that was not called.
  const auto it = calls.find(function);
  return it == calls.end() ? 0 : it->second;
}

int HostLastReport(intptr_t report[6]) noexcept {
  // The caller's array stays untouched when there is no report.
  if (!reported) return 0;
  std::copy(last_report, last_report + 6, report);
  return 1;
}

}  // extern "C"
