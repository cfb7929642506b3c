/*
 * Keeps a registry of named timed cases and times them. Each registration goes two ways at once:
 * into a map that time_alternating and the lookups read, and to Google Benchmark, whose own runner
 * reaches the case through run_case. A case is stored as a setup, and running it yields the call
 * to time, so buffers made in the setup stay out of the measured time. The registry, table rows
 * and series are plain globals without locking. A variant copies its base case, so the base has to
 * be registered first.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "seams/test_cpu.h"
#include "seams/test_heap.h"
#include "services/memory/memory_services.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace matte_bench {

namespace state {
// Read by sweep_sides at the moment it is called, so set_large_sweep has to run before the cases
// of a sweep are registered.
bool large = false;
std::vector<Row> rows;
std::vector<Series> series;
std::vector<std::string> missing_peers;
// Names handed out by memcpy_case and read_pair_case alike; their different prefixes keep them
// apart in the one set.
std::set<std::string> memcpy_cases;
struct Entry {
  double pixels;
  Setup setup;
  bool is_export;
  // The vector level the case is held to, if any (the plain cases: the baseline).
  std::optional<matte::platform::VectorLevel> level;
};
// Registering a name again replaces its entry here, while Google Benchmark receives a second case.
// time_alternating holds pointers to entries, which stay valid when others are added because map
// nodes do not move.
std::map<std::string, Entry> cases;
}  // namespace state

bool large_sweep() {
  return state::large;
}

std::vector<int> sweep_sides() {
  std::vector<int> sides{256, 512, 1024, 2048, 4096, 8192};
  if (state::large) sides.push_back(16384);
  return sides;
}

// A xorshift state of zero would stay zero, so the constant in the starting state keeps seed 0
// from producing only zero bytes. Whole words come first, then one generator step for each
// leftover byte: a count of 20 takes two words and four single steps.
void fill_seeded(uint8_t* bytes, std::size_t count, uint32_t seed) {
  // xorshift64*, eight bytes a step: filling a 192 MB image stays well under a second.
  uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xD1B54A32D192ED03ull);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const uint64_t word = x * 0x2545F4914F6CDD1Dull;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < count; ++i) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    bytes[i] = uint8_t((x * 0x2545F4914F6CDD1Dull) >> 56);
  }
}

const uint8_t* bench_palette() {
  static const auto colours = [] {
    std::array<uint8_t, 768> bytes{};
    fill_seeded(bytes.data(), bytes.size(), 31);
    return bytes;
  }();
  return colours.data();
}

ServiceBuffer::ServiceBuffer(int bits_per_pixel, int width, int height, uint32_t seed) {
  if (!CreateBuffer(&handle_, bits_per_pixel, width, height, 0, 0)) {
    std::fprintf(stderr, "matte_bench: cannot create a %d x %d buffer\n", width, height);
    std::exit(1);
  }
  // Widened before multiplying so that large sides do not overflow int: 8192 x 8192 at 24 bits is
  // 201,326,592 bytes.
  bytes_ = std::size_t(width) * std::size_t(height) * std::size_t(bits_per_pixel / 8);
  uint8_t* pixels = nullptr;
  if (LockBuffer(handle_, LOCK_READWRITE, &pixels) && pixels) fill_seeded(pixels, bytes_, seed);
  UnlockBuffer(handle_);
}

ServiceBuffer::~ServiceBuffer() {
  DestroyBuffer(handle_);
}

Shared mask(int width, int height, uint32_t seed) {
  return std::make_shared<ServiceBuffer>(8, width, height, seed);
}

Shared image(int width, int height, uint32_t seed) {
  return std::make_shared<ServiceBuffer>(24, width, height, seed);
}

Block::Block(std::size_t count, uint32_t seed) : size_(count) {
  constexpr std::size_t kHugePage = std::size_t(1) << 21;
  // aligned_alloc wants a size that is a multiple of the alignment, so the count is rounded up to
  // whole 2 MB pages: 3,000,000 becomes 4,194,304, and 0 still gets one page. size_ keeps the
  // count asked for.
  const std::size_t rounded = (std::max<std::size_t>(count, 1) + kHugePage - 1) & ~(kHugePage - 1);
  bytes_ = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, rounded));
  if (!bytes_) {
    std::fprintf(stderr, "matte_bench: cannot allocate %zu bytes\n", count);
    std::exit(1);
  }
#ifdef __linux__
  // Has to come before the fill, which is the first touch of the pages and so the point where the
  // kernel picks their size. It is only a hint; if it is refused, the block works with ordinary
  // pages.
  madvise(bytes_, rounded, MADV_HUGEPAGE);
#endif
  fill_seeded(bytes_, count, seed);
}

Block::~Block() {
  std::free(bytes_);
}

namespace {

// The body Google Benchmark runs. The runner may enter it several times for one case, and each
// entry makes a fresh call from the setup and warms it again before the timed loop.
void run_case(benchmark::State& state, double pixels, const Setup& setup, bool measure_heap) {
  Call call = setup();
  // The first call warms caches and pages and, for exports, measures the heap.
  matte::test_heap::reset();
  // Read after the setup and the reset, so the difference below is only the rise caused by the one
  // call.
  const std::size_t peak_before = matte::test_heap::peak_bytes();
  call();
  const double peak = double(matte::test_heap::peak_bytes() - peak_before);
  const double blocks = double(matte::test_heap::allocation_count(matte::test_heap::Kind::kPlain) +
                               matte::test_heap::allocation_count(matte::test_heap::Kind::kZeroed));
  for (auto _ : state)
    call();
  state.counters["px"] = pixels;
  if (measure_heap) {
    state.counters["heap_bytes"] = peak;
    state.counters["heap_blocks"] = blocks;
  }
}

benchmark::internal::Benchmark* add(const std::string& name,
                                    std::function<void(benchmark::State&)> body) {
  // The unit only affects the console, as SummaryReporter converts times back to nanoseconds.
  return benchmark::RegisterBenchmark(name.c_str(), body)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace

void add_export(const std::string& name, double pixels, Setup setup) {
  state::cases[name] = {pixels, setup, true, std::nullopt};
  add(name, [pixels, setup](benchmark::State& s) { run_case(s, pixels, setup, true); });
}

namespace {

void add_export_at(const std::string& name, double pixels, Setup setup,
                   matte::platform::VectorLevel level) {
  state::cases[name] = {pixels, setup, true, level};
  add(name, [pixels, setup, level](benchmark::State& s) {
    // Lives until run_case returns, so the setup and the warming call are capped too;
    // time_alternating caps only the calls.
    matte::test_cpu::ScopedLevel capped(level);
    run_case(s, pixels, setup, true);
  });
}

}  // namespace

void add_export_plain(const std::string& name, double pixels, Setup setup) {
  add_export_at(name, pixels, setup, matte::platform::VectorLevel::kBaseline);
}

std::string add_level_variant(const std::string& name, matte::platform::VectorLevel level) {
  auto found = state::cases.find(name);
  // An export, or a kernel alone (which picks its path when it runs, so the cap holds it too).
  if (found == state::cases.end() || !(found->second.is_export || name.rfind("kernel/", 0) == 0)) {
    return "";
  }
  const std::string variant = name + "@" + std::string(matte::platform::level_name(level));
  // Registered as an export even when the base is a kernel alone, so its heap use is recorded as
  // well. A level the base already had is replaced by the new one.
  add_export_at(variant, found->second.pixels, found->second.setup, level);
  return variant;
}

void add_peer(const std::string& name, double pixels, Setup setup) {
  state::cases[name] = {pixels, setup, false, std::nullopt};
  add(name, [pixels, setup](benchmark::State& s) { run_case(s, pixels, setup, false); });
}

std::string add_cells_variant(const std::string& name, int cell_width, int cell_height) {
  auto found = state::cases.find(name);
  if (found == state::cases.end()) return "";
  // A copy, because the setup below outlives this function and must not depend on the map entry.
  const state::Entry base = found->second;
  const std::string variant =
      name + "/cells" + std::to_string(cell_width) + "x" + std::to_string(cell_height);
  // The default in force when the variant runs, put back after each use of the fixed size.
  struct Cells {
    int width, height;
    int strip = 0, saved_width = 0, saved_height = 0;
    void enter() {
      strip = MemGetDefaultCellStrip();
      MemGetDefaultCellSize(&saved_width, &saved_height);
      MemSetDefaultCellSize(width, height);
    }
    // The size goes back first and the strip last, so that a strip in force beforehand is the
    // latest setting again. A strip of 0 means there was only a fixed size to restore.
    void leave() const {
      MemSetDefaultCellSize(saved_width, saved_height);
      if (strip > 0) MemSetDefaultCellStrip(strip);
    }
  };
  const Setup setup = [base, cell_width, cell_height] {
    // Shared because the returned call's captures are const, yet enter() must save the current
    // default on every use. The switch happens inside the call, so its small cost is part of the
    // time.
    auto cells = std::make_shared<Cells>(Cells{cell_width, cell_height});
    cells->enter();
    Call call = base.setup();
    cells->leave();
    return Call([cells, call] {
      cells->enter();
      call();
      cells->leave();
    });
  };
  // The level is tested first because a case held to a level is also an export, and add_export
  // would drop its cap.
  if (base.level) {
    add_export_at(variant, base.pixels, setup, *base.level);
  } else if (base.is_export) {
    add_export(variant, base.pixels, setup);
  } else {
    add_peer(variant, base.pixels, setup);
  }
  return variant;
}

bool case_exists(const std::string& name) {
  return state::cases.count(name) != 0;
}

Setup setup_of(const std::string& name) {
  const auto found = state::cases.find(name);
  // An unknown name gives an empty function, which throws if called, so callers need to test it
  // first.
  return found == state::cases.end() ? Setup() : found->second.setup;
}

double pixels_of(const std::string& name) {
  const auto found = state::cases.find(name);
  return found == state::cases.end() ? 0 : found->second.pixels;
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy to sort. An even count averages the middle two: 4, 1, 3, 2 gives 2.5. There must be
// at least one value, which for time_alternating means at least one round.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Results keep the order of the names; an unregistered name keeps its slot with found false and is
// skipped in every round. The calls of all members, with whatever buffers they hold, stay alive
// together until the function returns.
std::vector<Timing> time_alternating(const std::vector<std::string>& names,
                                     const AlternationOptions& options) {
  struct Member {
    const state::Entry* entry = nullptr;
    Call call;
    long iterations = 1;
    std::vector<double> per_call;
  };
  std::vector<Member> members(names.size());
  std::vector<Timing> timings(names.size());
  auto batch = [](Member& member, long iterations) {
    std::optional<matte::test_cpu::ScopedLevel> capped;
    // Set before the clock starts, so switching the level is not timed.
    if (member.entry->level) capped.emplace(*member.entry->level);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i)
      member.call();
    return seconds_since(start) / double(iterations);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto found = state::cases.find(names[i]);
    if (found == state::cases.end()) continue;
    Member& member = members[i];
    member.entry = &found->second;
    member.call = member.entry->setup();
    // The first call warms caches and pages and, for exports, measures the heap; the second sizes
    // the batches.
    matte::test_heap::reset();
    const std::size_t peak_before = matte::test_heap::peak_bytes();
    batch(member, 1);
    Timing& timing = timings[i];
    timing.found = true;
    timing.pixels = member.entry->pixels;
    if (member.entry->is_export) {
      timing.heap_bytes = double(matte::test_heap::peak_bytes() - peak_before);
      timing.heap_blocks =
          double(matte::test_heap::allocation_count(matte::test_heap::Kind::kPlain) +
                 matte::test_heap::allocation_count(matte::test_heap::Kind::kZeroed));
    }
    const double once = batch(member, 1);
    // Enough calls to fill min_seconds: at 0.15 s, a call of 4 ms gives 37.5, rounded up to 38. A
    // call longer than that runs once per batch, and the 1 ns floor avoids dividing by zero when
    // the clock saw no time pass.
    member.iterations = std::max(1L, long(std::ceil(options.min_seconds / std::max(once, 1e-9))));
  }
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      Member& member = members[round % 2 == 0 ? k : members.size() - 1 - k];
      if (member.entry) member.per_call.push_back(batch(member, member.iterations));
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].entry) timings[i].ns = median(members[i].per_call) * 1e9;
  return timings;
}

std::string memcpy_case(std::size_t bytes) {
  const std::string name = "memcpy/" + std::to_string(bytes);
  if (state::memcpy_cases.insert(name).second) {
    // Pixels are set to the byte count, so ns per pixel reads as ns per byte here. The blocks are
    // made only when the case is set up, and the returned call keeps them alive.
    add_peer(name, double(bytes), [bytes] {
      auto from = std::make_shared<Block>(bytes, 1);
      auto to = std::make_shared<Block>(bytes, 2);
      return [from, to, bytes] { std::memcpy(to->data(), from->data(), bytes); };
    });
  }
  return name;
}

std::string read_pair_case(std::size_t bytes) {
  const std::string name = "read2/" + std::to_string(bytes);
  if (state::memcpy_cases.insert(name).second) {
    add_peer(name, double(bytes), [bytes] {
      auto first = std::make_shared<Block>(bytes, 1);
      auto second = std::make_shared<Block>(bytes, 2);
      return [first, second, bytes] {
        // In 4 KB blocks, each prefetched a kilobyte ahead, as the library's whole-mask walk goes.
        uint8_t folded = 0;
        const uint8_t* a = first->data();
        const uint8_t* b = second->data();
        std::size_t i = 0;
        // The bound keeps the prefetches inside the blocks. With 8192 bytes, only the block at 0
        // qualifies (5120 fits, 9216 does not), and the plain loop below reads the other 4096.
        for (; i + 1024 + 4096 <= bytes; i += 4096) {
          // One prefetch per 64 bytes, the usual cache line, rather than per byte.
          for (std::size_t k = 0; k < 4096; k += 64) {
            __builtin_prefetch(a + i + 1024 + k);
            __builtin_prefetch(b + i + 1024 + k);
          }
          for (std::size_t j = i; j < i + 4096; ++j)
            folded |= uint8_t(a[j] ^ b[j]);
        }
        for (; i < bytes; ++i)
          folded |= uint8_t(a[i] ^ b[i]);
        // Nothing else uses the folded value; without this the compiler could drop the reads being
        // timed.
        benchmark::DoNotOptimize(folded);
      };
    });
  }
  return name;
}

void add_row(Row row) {
  // Rows are printed in the order they are added, and so are the series below.
  state::rows.push_back(std::move(row));
}

void add_series(Series series) {
  state::series.push_back(std::move(series));
}

void note_missing_peer(const std::string& peer) {
  // Repeats are kept, so a peer noted twice is listed twice in the report.
  state::missing_peers.push_back(peer);
}

// Used by the report in bench_main.cpp.
const std::vector<Row>& rows() {
  return state::rows;
}
const std::vector<Series>& all_series() {
  return state::series;
}
const std::vector<std::string>& missing_peers() {
  return state::missing_peers;
}
void set_large_sweep(bool large) {
  state::large = large;
}

}  // namespace matte_bench
