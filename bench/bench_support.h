// Shared pieces of the benchmark program: service buffers and peer buffers filled with the same
// seeded bytes, registration of timed cases, and the rows of the summary tables.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "services/buffer_service.h"

namespace matte_bench {

// Side of the masks and images of the main table.
constexpr int kSide = 8192;
// Sides of the size sweep: 256 to 8192, and 16384 when the program runs with --matte_large.
std::vector<int> sweep_sides();
bool large_sweep();

// Seeded bytes, the same on every run, so every case and its peer see the same pixels.
void fill_seeded(uint8_t* bytes, std::size_t count, uint32_t seed);
// The 256 seeded colours (768 bytes) the palette cases paint with.
const uint8_t* bench_palette();

// A buffer of the in-memory service with default cells, filled with seeded bytes.
class ServiceBuffer {
 public:
  ServiceBuffer(int bits_per_pixel, int width, int height, uint32_t seed);
  ~ServiceBuffer();
  ServiceBuffer(const ServiceBuffer&) = delete;
  ServiceBuffer& operator=(const ServiceBuffer&) = delete;

  BufferHandle handle() const { return handle_; }
  std::size_t bytes() const { return bytes_; }

 private:
  BufferHandle handle_ = 0;
  std::size_t bytes_ = 0;
};
using Shared = std::shared_ptr<ServiceBuffer>;
Shared mask(int width, int height, uint32_t seed);
Shared image(int width, int height, uint32_t seed);

// A plain block for the peers, filled with the same bytes as a ServiceBuffer of that seed. Large
// blocks get huge pages as the in-memory service's buffers do, so peers and exports meet the same
// memory system.
class Block {
 public:
  Block(std::size_t count, uint32_t seed);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* data() { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  uint8_t* bytes_;
  std::size_t size_;
};

// The call a case times, built (buffers made and filled) by its setup outside the timing.
using Call = std::function<void()>;
using Setup = std::function<Call()>;

// Registers a timed case. `pixels` per call gives ns per pixel. Exports also record the most heap
// the library held during one call (through the test heap the bench links).
void add_export(const std::string& name, double pixels, Setup setup);
void add_peer(const std::string& name, double pixels, Setup setup);
// A case run with the library's vector paths capped at the plain (baseline) one.
void add_export_plain(const std::string& name, double pixels, Setup setup);
// The export case `name` held to a vector level, as the case "name@level" (level as the tests'
// override names it); empty if there is no such export case.
std::string add_level_variant(const std::string& name, matte::platform::VectorLevel level);

// Timing in alternation. The cases of one group (an export, its peer, its memory bound) are made
// once, then timed in rounds: round r runs them in order when r is even and in reverse when it is
// odd, each as one batch of calls lasting about `min_seconds`, so that a slow phase of a shared
// machine falls on all of them. Each case keeps the median of its rounds' per-call times.
struct Timing {
  double ns = 0;  // per call
  double pixels = 0;
  double heap_bytes = -1;  // exports only: the most the library held during the first call
  double heap_blocks = -1;
  bool found = false;
};
struct AlternationOptions {
  int rounds = 7;
  double min_seconds = 0.15;
};
std::vector<Timing> time_alternating(const std::vector<std::string>& cases,
                                     const AlternationOptions& options);
bool case_exists(const std::string& name);
// A registered case's setup and pixels per call (an empty setup and 0 when there is no such case).
Setup setup_of(const std::string& name);
double pixels_of(const std::string& name);

// The case `name` again as "<name>/cells<W>x<H>": its buffers, and those the export itself creates,
// get W x H cells instead of the service's default (which is put back after setup and after each
// call). Returns the new case's name, or "" when `name` is not registered.
std::string add_cells_variant(const std::string& name, int cell_width, int cell_height);

// memcpy of `bytes` between two resident blocks: the memory bound of a walk over those bytes.
// Returns the case's name ("memcpy/<bytes>"), registering it once.
std::string memcpy_case(std::size_t bytes);

// Reading two blocks of `bytes` (no writes): the least any walk over two masks costs. Returns
// the case's name ("read2/<bytes>").
std::string read_pair_case(std::size_t bytes);

// One line of the main table: an export's case beside its peer's case and the memcpy case.
struct Row {
  std::string export_case;
  std::string peer_case;  // empty: no peer (or the peer library is missing)
  std::string memcpy_case;
  std::string goal;         // printed as is
  double peer_limit = 0;    // ratio to the peer the goal allows (0: none)
  double memcpy_limit = 0;  // ratio to memcpy the goal allows (0: none)
};
void add_row(Row row);

// A group of cases shown side by side (size sweep, radius sweep, plain against vector paths).
struct Series {
  std::string title;
  std::vector<std::string> labels;
  std::vector<std::string> cases;
  std::vector<std::string> peer_cases;  // optional, same length as cases
};
void add_series(Series series);

// Peers that are not built in, named in the report.
void note_missing_peer(const std::string& peer);

// Each file of cases registers itself through one of these, called from main in this order.
void register_memcpy();
void register_maskops();
void register_tiled();
void register_point();
void register_blur();
void register_merge();
void register_palette();
// After the families: each export's service calls alone (bench/calls_bench.cpp).
void register_calls();

}  // namespace matte_bench
