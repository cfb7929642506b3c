// One export call per family at 4096 x 4096, through the in-memory services, timed alone: the same
// source built natively and for wasm32 (run under Node), so that both sides make the same calls on
// the same bytes. The kernels are held to one vector level (--level=NAME, as platform::level_name
// spells it; the widest the machine runs by default). One line of JSON per case on standard output:
//   {"case": "MaskBlur/r8", "level": "avx2", "ms": 4.12, "calls": 52}
// Options: --level=NAME, --min_time=SECONDS (each case's batch of calls, default 0.2),
// --filter=TEXT (only the cases whose name contains it), --list.
#include <matte/matte.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "seams/test_cpu.h"
#include "services/memory/memory_services.h"

namespace {

constexpr int kSide = 4096;

void fill_seeded(uint8_t* bytes, std::size_t count, uint32_t seed) {
  // xorshift64*, as the native benchmark program fills its buffers.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xD1B54A32D192ED03ull);
  for (std::size_t i = 0; i < count; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const uint64_t word = x * 0x2545F4914F6CDD1Dull;
    std::memcpy(bytes + i, &word, count - i < 8 ? count - i : 8);
  }
}

// A service buffer of seeded bytes, destroyed with the case.
class Buffer {
 public:
  Buffer(int bits_per_pixel, uint32_t seed) {
    if (!CreateBuffer(&handle_, bits_per_pixel, kSide, kSide, 0, 0)) {
      std::fprintf(stderr, "wasm_bench: cannot create a %d-bit %d² buffer\n", bits_per_pixel,
                   kSide);
      std::exit(1);
    }
    uint8_t* pixels = nullptr;
    if (LockBuffer(handle_, LOCK_READWRITE, &pixels) && pixels)
      fill_seeded(pixels, std::size_t(kSide) * kSide * std::size_t(bits_per_pixel / 8), seed);
    UnlockBuffer(handle_);
  }
  ~Buffer() { DestroyBuffer(handle_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  BufferHandle handle() const { return handle_; }

 private:
  BufferHandle handle_ = 0;
};
using Shared = std::shared_ptr<Buffer>;
Shared mask(uint32_t seed) {
  return std::make_shared<Buffer>(8, seed);
}
Shared image(uint32_t seed) {
  return std::make_shared<Buffer>(24, seed);
}

const uint8_t* palette() {
  static const std::vector<uint8_t> colours = [] {
    std::vector<uint8_t> bytes(256 * 3);
    fill_seeded(bytes.data(), bytes.size(), 31);
    return bytes;
  }();
  return colours.data();
}

// The blur's result slot: handed back on each call, which destroys the previous result.
struct Slot {
  BufferHandle handle = 0;
  ~Slot() {
    if (handle) DestroyBuffer(handle);
  }
};

using Call = std::function<int()>;
struct Case {
  const char* name;
  std::function<Call()> setup;  // makes the buffers, returns the timed call
};

Call blur(int radius) {
  Shared source = mask(11);
  auto slot = std::make_shared<Slot>();
  return [source, slot, radius] {
    return MaskBlur(source->handle(), radius, MATTE_BLUR_PLAIN, &slot->handle, 0);
  };
}

Call mask_op(unsigned op) {
  Shared s = mask(11), d = mask(12);
  return [s, d, op] { return MaskOp(s->handle(), d->handle(), op); };
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"MaskOp/multiply", [] { return mask_op(MATTE_OP_MULTIPLY); }},
      {"MaskOp/multiply-inverse", [] { return mask_op(MATTE_OP_MULTIPLY_INVERSE); }},
      {"MaskOp/add", [] { return mask_op(MATTE_OP_ADD); }},
      {"MaskOp/max", [] { return mask_op(MATTE_OP_MAX); }},
      {"MaskOp/clear-uncovered", [] { return mask_op(MATTE_OP_CLEAR_UNCOVERED); }},
      {"MaskInvert",
       [] {
         Shared m = mask(11);
         return Call([m] { return MaskInvert(m->handle()); });
       }},
      {"MaskThresh",
       [] {
         Shared m = mask(11);
         return Call([m] { return MaskThresh(m->handle(), 128); });
       }},
      {"MaskMap",
       [] {
         Shared m = mask(11);
         return Call([m] { return MaskMap(m->handle(), palette()); });
       }},
      {"MaskFill",
       [] {
         Shared s = mask(11), d = mask(12);
         return Call([s, d] { return MaskFill(s->handle(), d->handle(), 200); });
       }},
      {"MaskEqualize",
       [] {
         Shared m = mask(11);
         return Call([m] { return MaskEqualize(m->handle()); });
       }},
      {"MaskAddEx/saturate",
       [] {
         Shared s = mask(11), d = mask(12);
         return Call([s, d] { return MaskAddEx(s->handle(), d->handle(), 3, 3, 1); });
       }},
      {"MaskErosion/saturate",
       [] {
         Shared s = mask(11), d = mask(12);
         return Call([s, d] { return MaskErosion(s->handle(), d->handle(), 3, 3, 1); });
       }},
      {"MaskSubEx/saturate",
       [] {
         Shared s = mask(11), d = mask(12);
         return Call([s, d] { return MaskSubEx(s->handle(), d->handle(), 3, 3, 1); });
       }},
      {"MaskDilation/saturate",
       [] {
         Shared s = mask(11), d = mask(12);
         return Call([s, d] { return MaskDilation(s->handle(), d->handle(), 3, 3, 1); });
       }},
      {"MaskBlur/r8", [] { return blur(8); }},
      {"MaskBlur/r64", [] { return blur(64); }},
      {"ApplyPalette",
       [] {
         Shared target = image(22), indices = mask(23);
         return Call([target, indices] {
           return ApplyPalette(target->handle(), palette(), indices->handle());
         });
       }},
      {"ApplyPaletteEx",
       [] {
         Shared target = image(22), indices = mask(23);
         return Call([target, indices] {
           return ApplyPaletteEx(target->handle(), palette(), 3, 3, indices->handle());
         });
       }},
      {"MergeImage",
       [] {
         Shared s = image(21), d = image(22), coverage = mask(23);
         return Call(
             [s, d, coverage] { return MergeImage(s->handle(), d->handle(), coverage->handle()); });
       }},
      {"MergeImageEx",
       [] {
         Shared s = image(21), d = image(22), sm = mask(23), dm = mask(24);
         return Call([s, d, sm, dm] {
           return MergeImageEx(sm->handle(), s->handle(), dm->handle(), d->handle(), 0, 0, -1, 1);
         });
       }},
  };
  return all;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string level_name, filter;
  double min_time = 0.2;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--level=", 0) == 0) {
      level_name = arg.substr(8);
    } else if (arg.rfind("--min_time=", 0) == 0) {
      min_time = std::atof(arg.c_str() + 11);
    } else if (arg.rfind("--filter=", 0) == 0) {
      filter = arg.substr(9);
    } else if (arg == "--list") {
      list = true;
    } else {
      std::fprintf(stderr, "wasm_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (list) {
    for (const Case& c : cases())
      std::printf("%s\n", c.name);
    return 0;
  }
  const auto supported = matte::test_cpu::supported_levels();
  matte::platform::VectorLevel level = supported.back();
  if (!level_name.empty()) {
    const auto named = matte::test_cpu::level_named(level_name);
    bool runs = false;
    for (const auto s : supported)
      runs = runs || (named && s == *named);
    if (!runs) {
      std::fprintf(stderr, "wasm_bench: this machine does not run the level %s\n",
                   level_name.c_str());
      return 2;
    }
    level = *named;
  }
  matte::test_cpu::cap_level(level);
  // The service's InvertBytes, MaskInvert's whole work, is held to the baseline with the kernels.
  MemSetThreadBaselineOnly(level == matte::platform::VectorLevel::kBaseline);
  const std::string level_text(matte::platform::level_name(level));

  for (const Case& c : cases()) {
    if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
    double ms = 0;
    long calls = 0;
    {
      Call call = c.setup();
      // Untimed calls first: the first touches the pages and anything the call creates; under
      // Node, the engine compiles a function again with its optimising tier once it has run for a
      // while, and the calls after that are the ones a long-lived page or service makes.
      const auto warm = std::chrono::steady_clock::now();
      for (int i = 0; i < 2 || seconds_since(warm) < min_time / 2; ++i) {
        if (call() != 1) {
          std::fprintf(stderr, "wasm_bench: %s failed\n", c.name);
          return 1;
        }
      }
      const auto start = std::chrono::steady_clock::now();
      double elapsed = 0;
      do {
        call();
        ++calls;
        elapsed = seconds_since(start);
      } while (elapsed < min_time);
      ms = elapsed * 1e3 / double(calls);
    }
    std::printf("{\"case\": \"%s\", \"level\": \"%s\", \"ms\": %.4f, \"calls\": %ld}\n", c.name,
                level_text.c_str(), ms, calls);
    std::fflush(stdout);
  }
  return MemLiveBufferCount() == 0 ? 0 : 1;
}
