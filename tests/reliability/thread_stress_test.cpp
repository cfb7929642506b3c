// Many threads calling every export at once. On private buffers each call must give exactly what
// it gives alone; on shared buffers each call must either succeed or fail with its lock-failure
// report, and no buffer may ever show the work of two calls interleaved. Shared buffers that flip
// between two known states show whether a call read one state whole: its output must be what a
// rerun gives on a private copy of one of the states.
#include <array>
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

#include <matte/matte.h>
#include "tests/reliability/export_cases.h"

namespace matte::testing {
namespace {

constexpr int kThreads = 12;

// The bytes of every buffer a case was handed, and of its result slot's buffer, after the call.
struct Outcome {
  int result = 0;
  std::vector<Bytes> buffers;
  Bytes slot;
  bool operator==(const Outcome&) const = default;
};

Outcome run_and_destroy(const ExportCase& c) {
  PreparedCall call = c.prepare();
  Outcome outcome;
  outcome.result = call.run();
  for (const BufferHandle buffer : call.buffers) {
    outcome.buffers.push_back(read_buffer(buffer));
    DestroyBuffer(buffer);
  }
  if (call.slot && outcome.result == 1) {
    outcome.slot = read_buffer(*call.slot);
    DestroyBuffer(*call.slot);
  }
  return outcome;
}

class ThreadStressTest : public ServiceTest {};

TEST_F(ThreadStressTest, PrivateBuffersGiveTheSerialResults) {
  const auto& cases = export_cases();
  ASSERT_FALSE(cases.empty());
  std::vector<Outcome> serial;
  for (const ExportCase& c : cases)
    serial.push_back(run_and_destroy(c));
  ASSERT_EQ(MemLiveBufferCount(), 0);

  constexpr int kRounds = 6;
  std::atomic<long> calls{0}, mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks the table from its own starting point, so different exports overlap.
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < cases.size(); ++k) {
          const std::size_t i = (k + std::size_t(t) * 7 + std::size_t(round)) % cases.size();
          if (!(run_and_destroy(cases[i]) == serial[i])) {
            ++mismatches;
            ADD_FAILURE() << cases[i].name << " differs from its serial run";
          }
          ++calls;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(nothing_reported());
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(MemLiveBufferCount(), 0);
  EXPECT_EQ(test_heap::live_blocks(), 0);
  std::cout << "private buffers: " << kThreads << " threads x " << calls / kThreads << " calls\n";
}

// Locks `buffer` for reading (retrying while writers hold it) and tells whether every pixel equals
// the first.
bool uniform(BufferHandle buffer, int bytes_per_pixel, std::atomic<bool>& stop) {
  uint8_t* pixels = nullptr;
  while (!LockBuffer(buffer, LOCK_READ, &pixels)) {
    if (stop) return true;
    std::this_thread::yield();
  }
  const std::size_t count = std::size_t(SharedBuffers::kWidth) * SharedBuffers::kHeight;
  bool same = true;
  for (std::size_t i = 1; i < count && same; ++i)
    for (int b = 0; b < bytes_per_pixel; ++b)
      same &= pixels[i * bytes_per_pixel + b] == pixels[b];
  UnlockBuffer(buffer);
  return same;
}

TEST_F(ThreadStressTest, SharedBuffersSucceedOrFailWithALockReport) {
  const auto& calls = shared_calls();
  ASSERT_FALSE(calls.empty());
  SharedBuffers b;
  const Tiling cells{16, 16};
  const int w = SharedBuffers::kWidth, h = SharedBuffers::kHeight;
  const std::size_t n = std::size_t(w) * h;
  for (int i = 0; i < 3; ++i)
    b.masks[i] = make_buffer(w, h, Bytes(n, uint8_t(60 + 70 * i)), 8, cells);
  Bytes image(n * 3);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = uint8_t(10 + 40 * (i % 3));
  for (auto& handle : b.images)
    handle = make_buffer(w, h, image, 24, cells);
  b.indices = make_buffer(w, h, Bytes(n, 7), 8, cells);
  const int shared_buffers = MemLiveBufferCount();

  constexpr int kCallsPerThread = 1500;
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0}, checks{0};
  std::thread checker([&] {
    while (!stop) {
      for (const BufferHandle mask : b.masks)
        torn += !uniform(mask, 1, stop);
      for (const BufferHandle image : b.images)
        torn += !uniform(image, 3, stop);
      torn += !uniform(b.indices, 1, stop);
      ++checks;
    }
  });

  // Each thread keeps the codes its failed calls must have reported.
  std::vector<std::map<std::pair<int, int>, long>> expected(kThreads);
  std::vector<long> nested_successes(kThreads, 0), failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      for (int k = 0; k < kCallsPerThread; ++k) {
        const SharedCall& call = calls[random() % calls.size()];
        const int result = call.run(b, random);
        if (result == 0) {
          ++expected[t][{call.function, call.lock_detail}];
          ++failures[t];
        } else if (call.nested) {
          ++nested_successes[t];
        } else if (result != 1) {
          ADD_FAILURE() << call.name << " returned " << result;
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  stop = true;
  checker.join();

  // Every failed call made its lock-failure report; the only other reports are those of the
  // exports inside MaskBlur, at most one per blur that still succeeded.
  std::map<std::pair<int, int>, long> want, made;
  long all_failures = 0, blur_successes = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& [codes, count] : expected[t])
      want[codes] += count;
    all_failures += failures[t];
    blur_successes += nested_successes[t];
  }
  for (const Report& report : reports())
    ++made[{report.function, report.detail}];
  long extra = 0;
  for (const auto& [codes, count] : want) {
    EXPECT_GE(made[codes], count) << "missing reports of function " << codes.first << " detail "
                                  << codes.second;
  }
  for (const auto& [codes, count] : made) {
    const long surplus = count - (want.count(codes) ? want[codes] : 0);
    if (surplus <= 0) continue;
    const bool inner = codes == std::pair<int, int>{FUNCTION_MASK_ADD_EX, DETAIL_LOCK_FAILURE} ||
                       codes == std::pair<int, int>{FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE};
    EXPECT_TRUE(inner) << surplus << " unexpected reports of function " << codes.first << " detail "
                       << codes.second;
    extra += surplus;
  }
  EXPECT_LE(extra, blur_successes);
  EXPECT_EQ(torn, 0) << "a shared buffer held two different pixels";
  for (const BufferHandle mask : b.masks)
    EXPECT_TRUE(uniform(mask, 1, stop));
  for (const BufferHandle image : b.images)
    EXPECT_TRUE(uniform(image, 3, stop));
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(MemLiveBufferCount(), shared_buffers) << "a call leaked or destroyed a buffer";
  EXPECT_EQ(test_heap::live_blocks(), 0);
  std::cout << "shared buffers: " << kThreads << " threads x " << kCallsPerThread << " calls, "
            << all_failures << " lock failures, " << checks << " consistency checks\n";
}

// The buffers of the two-state test. Each flips between two known states and is written only by
// the call that turns one into the other, so any call that reads it whole under its lock sees one
// of them.
struct TwoStates {
  static constexpr int kWidth = 45, kHeight = 38;
  static constexpr Tiling kCells{16, 8};
  static constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;
  // Masks of a non-uniform pattern p, and 255 - p: written only by MaskInvert.
  BufferHandle flipping[2];
  Bytes patterns[2];
  // Never written: read by every kind of blur under the contention of the others.
  BufferHandle stable;
  Bytes stable_bytes;
  BufferHandle full;  // a source mask of 255s for the tiled merges; never written
  // An image painted from `indices` through one of two palettes: written only by ApplyPalette.
  BufferHandle image;
  BufferHandle indices;
  Bytes index_bytes;
  std::array<std::array<uint8_t, 768>, 2> palettes;
  Bytes painted[2];  // the image in each state
  // A merge destination shared by the tiled merges, each of which copies the image there cell by
  // cell: every cell holds one state of the image's cell, and the coverage stays 255.
  BufferHandle merged;
  BufferHandle merged_coverage;
};

// A copy of a buffer taken under its read lock, waiting while a writer holds it.
Bytes snapshot(BufferHandle buffer, std::size_t bytes) {
  uint8_t* pixels = nullptr;
  while (!LockBuffer(buffer, LOCK_READ, &pixels))
    std::this_thread::yield();
  Bytes copy(pixels, pixels + bytes);
  UnlockBuffer(buffer);
  return copy;
}

// Whether every cell of `image` (3 bytes a pixel, TwoStates' size and cells) is one state's cell.
bool cells_of_either_state(const Bytes& image, const TwoStates& t, bool untouched_allowed,
                           const Bytes* coverage) {
  const int cw = TwoStates::kCells.cell_width, ch = TwoStates::kCells.cell_height;
  for (int cy = 0; cy < TwoStates::kHeight; cy += ch) {
    for (int cx = 0; cx < TwoStates::kWidth; cx += cw) {
      bool matches[3] = {true, true, true};  // state 0, state 1, untouched (zeros)
      bool covered = true, uncovered = true;
      for (int y = cy; y < std::min(cy + ch, TwoStates::kHeight); ++y) {
        for (int x = cx; x < std::min(cx + cw, TwoStates::kWidth); ++x) {
          const std::size_t at = std::size_t(y) * TwoStates::kWidth + x;
          for (int b = 0; b < 3; ++b) {
            matches[0] &= image[at * 3 + b] == t.painted[0][at * 3 + b];
            matches[1] &= image[at * 3 + b] == t.painted[1][at * 3 + b];
            matches[2] &= image[at * 3 + b] == 0;
          }
          if (coverage) {
            covered &= (*coverage)[at] == 255;
            uncovered &= (*coverage)[at] == 0;
          }
        }
      }
      const bool merged = (matches[0] || matches[1]) && (!coverage || covered);
      const bool left = untouched_allowed && matches[2] && (!coverage || uncovered);
      if (!merged && !left) return false;
    }
  }
  return true;
}

// One reading call: runs on the buffers it is given (the shared ones, or private copies of one
// state) and hands back its result and every byte it wrote.
struct Reading {
  std::string name;
  int function;
  int lock_detail;
  bool on_stable;  // reads the stable mask only: must succeed and equal the rerun exactly
  std::function<std::pair<int, Bytes>(BufferHandle mask, BufferHandle image)> run;
};

BufferHandle private_copy(const Bytes& bytes, int bits) {
  return make_buffer(TwoStates::kWidth, TwoStates::kHeight, bytes, bits, TwoStates::kCells);
}

// A reading call drawn at random, its parameters fixed.
Reading draw_reading(const TwoStates& t, std::mt19937& random) {
  const int dx = int(random() % 7) - 3, dy = int(random() % 7) - 3;
  const Bytes destination = random_bytes(TwoStates::kPixels, random());
  // The private destination of one call, read back and destroyed.
  auto into_private = [destination](auto call) {
    return [destination, call](BufferHandle mask, BufferHandle image) {
      const BufferHandle target = private_copy(destination, 8);
      const int result = call(mask, image, target);
      Bytes out = read_buffer(target);
      DestroyBuffer(target);
      return std::pair{result, out};
    };
  };
  auto tiled = [&](const char* name, int function, auto call) {
    return Reading{name, function, DETAIL_LOCK_FAILURE, false,
                   into_private([call, dx, dy](BufferHandle m, BufferHandle, BufferHandle d) {
                     return call(m, d, dx, dy);
                   })};
  };
  auto blur = [](bool stable, int radius, int mode, int crop) {
    return Reading{"MaskBlur", FUNCTION_MASK_BLUR, DETAIL_LOCK_FAILURE, stable,
                   [radius, mode, crop](BufferHandle mask, BufferHandle) {
                     BufferHandle slot = 0;
                     const int result = MaskBlur(mask, radius, mode, &slot, crop);
                     Bytes out;
                     if (result == 1) {
                       out = read_buffer(slot);
                       DestroyBuffer(slot);
                     }
                     return std::pair{result, out};
                   }};
  };
  const int op = int(random() % MATTE_OP_COUNT), radius = int(random() % 5),
            level = int(random() % 256);
  const uint8_t* palette = t.palettes[random() % 2].data();
  switch (random() % 13) {
    case 0:
      return {"MaskOp", FUNCTION_MASK_OP, DETAIL_LOCK_FAILURE, false,
              into_private([op](BufferHandle m, BufferHandle, BufferHandle d) {
                return MaskOp(m, d, unsigned(op));
              })};
    case 1:
      return {"MaskFill", FUNCTION_MASK_FILL, DETAIL_LOCK_FAILURE, false,
              into_private([level](BufferHandle m, BufferHandle, BufferHandle d) {
                return MaskFill(m, d, level);
              })};
    case 2:
      return tiled("MaskAddEx", FUNCTION_MASK_ADD_EX,
                   [](auto s, auto d, int x, int y) { return MaskAddEx(s, d, x, y, 1); });
    case 3:
      return tiled("MaskSubEx", FUNCTION_MASK_SUB_EX,
                   [](auto s, auto d, int x, int y) { return MaskSubEx(s, d, x, y, 1); });
    case 4:
      return tiled("MaskDiffEx", FUNCTION_MASK_DIFF_EX,
                   [](auto s, auto d, int x, int y) { return MaskDiffEx(s, d, x, y); });
    case 5:
      return tiled("MaskAndEx", FUNCTION_MASK_AND_EX,
                   [](auto s, auto d, int x, int y) { return MaskAndEx(s, d, x, y, 0); });
    case 6:
      return tiled("MaskErosion", FUNCTION_MASK_EROSION,
                   [](auto s, auto d, int x, int y) { return MaskErosion(s, d, x, y, 1); });
    case 7:
      return tiled("MaskDilation", FUNCTION_MASK_DILATION,
                   [](auto s, auto d, int x, int y) { return MaskDilation(s, d, x, y, 0); });
    case 8:
      // One lock span: the plain blur of a flipping mask is the blur of one state.
      return blur(false, radius, 2, int(random() % 2));
    case 9:
      // Every form, of a mask no one writes, with the nested calls' second lock span.
      return blur(true, radius, int(random() % 3), int(random() % 2));
    case 10:
      return {"ApplyPaletteEx", FUNCTION_APPLY_PALETTE_EX, DETAIL_LOCK_FAILURE, false,
              [palette, dx, dy](BufferHandle mask, BufferHandle) {
                const BufferHandle target = private_copy(Bytes(TwoStates::kPixels * 3, 5), 24);
                const int result = ApplyPaletteEx(target, palette, dx, dy, mask);
                Bytes out = read_buffer(target);
                DestroyBuffer(target);
                return std::pair{result, out};
              }};
    case 11:
      // The image through a flipping mask: four states in all.
      return {"MergeImage", FUNCTION_MERGE_IMAGE, DETAIL_LOCK_FAILURE_0, false,
              [](BufferHandle mask, BufferHandle image) {
                const BufferHandle target = private_copy(Bytes(TwoStates::kPixels * 3, 77), 24);
                const int result = MergeImage(image, target, mask);
                Bytes out = read_buffer(target);
                DestroyBuffer(target);
                return std::pair{result, out};
              }};
    default:
      // Reads the image cell by cell with no whole lock: each cell is one state's, and a call
      // that returns 1 has merged every cell.
      return {"MergeImageEx", FUNCTION_MERGE_IMAGE_EX, DETAIL_LOCK_FAILURE, false,
              [&t](BufferHandle, BufferHandle image) {
                const BufferHandle target = private_copy({}, 24);
                const BufferHandle coverage = private_copy({}, 8);
                const int result = MergeImageEx(t.full, image, coverage, target, 0, 0, 255, 0);
                Bytes out = read_buffer(target);
                const Bytes covered = read_buffer(coverage);
                out.insert(out.end(), covered.begin(), covered.end());
                DestroyBuffer(target);
                DestroyBuffer(coverage);
                return std::pair{result, out};
              }};
  }
}

TEST_F(ThreadStressTest, ReadersOfTwoStateBuffersSeeOneStateWhole) {
  TwoStates t;
  for (int k = 0; k < 2; ++k) {
    t.patterns[k] = random_bytes(TwoStates::kPixels, 300 + k);
    t.flipping[k] = private_copy(t.patterns[k], 8);
  }
  t.stable_bytes = random_bytes(TwoStates::kPixels, 302);
  t.stable = private_copy(t.stable_bytes, 8);
  t.full = private_copy(Bytes(TwoStates::kPixels, 255), 8);
  t.index_bytes = random_bytes(TwoStates::kPixels, 303);
  t.indices = private_copy(t.index_bytes, 8);
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 768; ++i)
      t.palettes[k][i] = uint8_t(1 + (i * (k ? 37 : 11) + 5 * k) % 255);  // never 0
    t.painted[k].resize(TwoStates::kPixels * 3);
    for (std::size_t i = 0; i < TwoStates::kPixels; ++i)
      for (int b = 0; b < 3; ++b)
        t.painted[k][i * 3 + b] = t.palettes[k][t.index_bytes[i] * 3 + b];
  }
  t.image = private_copy(t.painted[0], 24);
  t.merged = private_copy(t.painted[0], 24);
  t.merged_coverage = private_copy(Bytes(TwoStates::kPixels, 255), 8);
  const int shared_buffers = MemLiveBufferCount();
  auto inverted = [](const Bytes& p) {
    Bytes q(p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
      q[i] = uint8_t(255 - p[i]);
    return q;
  };
  const Bytes states[2][2] = {{t.patterns[0], inverted(t.patterns[0])},
                              {t.patterns[1], inverted(t.patterns[1])}};

  std::atomic<bool> stop{false};
  std::atomic<long> torn{0}, checks{0};
  std::thread checker([&] {
    while (!stop) {
      for (int k = 0; k < 2; ++k) {
        const Bytes now = snapshot(t.flipping[k], TwoStates::kPixels);
        torn += now != states[k][0] && now != states[k][1];
      }
      const Bytes image = snapshot(t.image, TwoStates::kPixels * 3);
      torn += image != t.painted[0] && image != t.painted[1];
      const Bytes merged = snapshot(t.merged, TwoStates::kPixels * 3);
      torn += !cells_of_either_state(merged, t, false, nullptr);
      torn += snapshot(t.merged_coverage, TwoStates::kPixels) != Bytes(TwoStates::kPixels, 255);
      torn += snapshot(t.stable, TwoStates::kPixels) != t.stable_bytes;
      ++checks;
    }
  });

  constexpr int kCallsPerThread = 250;
  std::vector<std::map<std::pair<int, int>, long>> expected(kThreads);
  std::vector<long> checked(kThreads, 0), failed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t_index = 0; t_index < kThreads; ++t_index) {
    threads.emplace_back([&, t_index] {
      std::mt19937 random(777 + t_index);
      auto fail = [&](int function, int detail) {
        ++expected[t_index][{function, detail}];
        ++failed[t_index];
      };
      for (int k = 0; k < kCallsPerThread; ++k) {
        const int kind = int(random() % 8);
        const int which = int(random() % 2);
        if (kind == 0) {  // a writer: one state into the other
          if (!MaskInvert(t.flipping[which])) fail(FUNCTION_MASK_INVERT, DETAIL_LOCK_FAILURE);
          continue;
        }
        if (kind == 1) {
          if (!ApplyPalette(t.image, t.palettes[which].data(), t.indices))
            fail(FUNCTION_APPLY_PALETTE, DETAIL_LOCK_FAILURE_0);
          continue;
        }
        if (kind == 2) {  // the shared merge destination, copied into cell by cell
          if (!MergeImageEx(t.full, t.image, t.merged_coverage, t.merged, 0, 0, 255, 0))
            fail(FUNCTION_MERGE_IMAGE_EX, DETAIL_LOCK_FAILURE);
          continue;
        }
        const Reading reading = draw_reading(t, random);
        const BufferHandle mask = reading.on_stable ? t.stable : t.flipping[which];
        const auto [result, out] = reading.run(mask, t.image);
        if (result == 0) {
          EXPECT_FALSE(reading.on_stable) << reading.name << " of the stable mask failed";
          fail(reading.function, reading.lock_detail);
          if (reading.function == FUNCTION_MERGE_IMAGE_EX) {
            const Bytes coverage(out.begin() + TwoStates::kPixels * 3, out.end());
            EXPECT_TRUE(cells_of_either_state(
                Bytes(out.begin(), out.begin() + out.size() - coverage.size()), t, true, &coverage))
                << "a failed tiled merge left a cell neither merged nor untouched";
          }
          continue;
        }
        ASSERT_EQ(result, 1) << reading.name;
        ++checked[t_index];
        if (reading.function == FUNCTION_MERGE_IMAGE_EX) {
          const Bytes coverage(out.begin() + TwoStates::kPixels * 3, out.end());
          EXPECT_TRUE(cells_of_either_state(
              Bytes(out.begin(), out.begin() + out.size() - coverage.size()), t, false, &coverage))
              << "a tiled merge that succeeded left a cell unmerged or torn";
          continue;
        }
        // The same call on private copies of each state (of the mask, and of the image).
        bool seen = false;
        const int mask_states = reading.on_stable ? 1 : 2;
        for (int m = 0; m < mask_states && !seen; ++m) {
          for (int i = 0; i < 2 && !seen; ++i) {
            const BufferHandle mask_copy =
                private_copy(reading.on_stable ? t.stable_bytes : states[which][m], 8);
            const BufferHandle image_copy = private_copy(t.painted[i], 24);
            const auto [rerun_result, rerun] = reading.run(mask_copy, image_copy);
            EXPECT_EQ(rerun_result, 1);
            seen = rerun == out;
            DestroyBuffer(mask_copy);
            DestroyBuffer(image_copy);
          }
        }
        EXPECT_TRUE(seen) << reading.name << " gave an output of neither state";
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  stop = true;
  checker.join();

  // Every failure made exactly its report, and nothing else reported.
  std::map<std::pair<int, int>, long> want, made;
  long all_checked = 0, all_failed = 0;
  for (int i = 0; i < kThreads; ++i) {
    for (const auto& [codes, count] : expected[i])
      want[codes] += count;
    all_checked += checked[i];
    all_failed += failed[i];
  }
  for (const Report& report : reports())
    ++made[{report.function, report.detail}];
  EXPECT_EQ(made, want);
  EXPECT_EQ(torn, 0) << "a shared buffer held neither state";
  EXPECT_TRUE(no_lock_held());
  EXPECT_EQ(MemLiveBufferCount(), shared_buffers) << "a call leaked or destroyed a buffer";
  EXPECT_EQ(test_heap::live_blocks(), 0);
  EXPECT_GT(all_checked, kThreads * 10) << "too few reading calls succeeded to show anything";
  std::cout << "two-state buffers: " << kThreads << " threads x " << kCallsPerThread << " calls, "
            << all_checked << " outputs checked against both states, " << all_failed
            << " lock failures, " << checks << " consistency checks\n";
}

}  // namespace
}  // namespace matte::testing
