// One vector kernel, its plain form or its hand-written form, over a span of a given length:
//   kernel_instructions KERNEL FORM COUNT RUNS   KERNEL: lookup, blend, coverage; FORM: plain,
//   vector
// The kernel runs RUNS times over the same span, so an emulator's count of the instructions the
// program runs at two numbers of runs gives the instructions per byte (or position) of the kernel
// alone (bench/count_instructions.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/span_walk.h"
#include "maskops/point_rules.h"
#include "merge/merge_pixels.h"
// The coverage weighing is MergeImageEx's own, in that file's unnamed namespace.
#include "merge/merge_image_ex.cpp"

namespace {

using namespace matte;
constexpr platform::VectorLevel kLevel = platform::kWidestLevel;

// The table rule without its span forms: what the walk runs where no level has one.
struct PlainTableRule {
  TableRule rule;
  uint8_t operator()(uint8_t v) const { return rule(v); }
  uint64_t octets(uint64_t v) const { return rule.octets(v); }
};

// The weights of every block of 512 positions and their OR and AND, as the merges' block walk
// takes them (merge/merge_pixels.h).
template <typename Weighing>
uint8_t weigh(Weighing weighing, const uint8_t* coverage, uint8_t* weights, std::size_t count,
              bool vector) {
  uint8_t seen = 0;
  for (std::size_t k = 0; k < count; k += merge_detail::kWeighedPixels) {
    const std::size_t n = std::min(count - k, merge_detail::kWeighedPixels);
    if constexpr (HasWeightsForm<Weighing, kLevel>) {
      if (vector) {
        const WeightSummary summary =
            weighing.weights(platform::AtLevel<kLevel>{}, k, coverage + k, weights, n);
        seen = uint8_t(seen + summary.any + summary.all);
        continue;
      }
    }
    uint8_t any = 0, all = 255;
    for (std::size_t j = 0; j < n; ++j) {
      const uint8_t w = weighing(k + j, coverage[k + j]);
      weights[j] = w;
      any |= w;
      all &= w;
    }
    seen = uint8_t(seen + any + all);
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: kernel_instructions lookup|blend|coverage plain|vector COUNT RUNS\n");
    return 2;
  }
  const std::string_view kernel = argv[1];
  const bool vector = std::strcmp(argv[2], "vector") == 0;
  const std::size_t count = std::strtoul(argv[3], nullptr, 10);
  const unsigned long runs = std::strtoul(argv[4], nullptr, 10);
  std::vector<uint8_t> a(count), b(count), c(count), table(256);
  for (std::size_t i = 0; i < count; ++i) {
    a[i] = uint8_t(i * 7);
    b[i] = uint8_t(i * 13 + 5);
    c[i] = uint8_t(i % 3 ? i * 31 : 0);
  }
  for (int v = 0; v < 256; ++v)
    table[v] = uint8_t(255 - v);
  std::vector<uint8_t> weights(merge_detail::kWeighedPixels);
  for (unsigned long run = 0; run < runs; ++run) {
    if (kernel == "lookup") {
      if (vector)
        walk_detail::byte_span<kLevel>(a.data(), 0, count, TableRule{table.data()});
      else
        walk_detail::byte_span<kLevel>(a.data(), 0, count, PlainTableRule{{table.data()}});
    } else if (kernel == "blend") {
      if (vector)
        merge_detail::blend_at(platform::AtLevel<kLevel>{}, a.data(), b.data(), c.data(), count);
      else
        merge_detail::blend_bytes(a.data(), b.data(), c.data(), count);
    } else if (kernel == "coverage") {
      weigh(merge::CoverageWeighing<merge::SaturatingAccumulation>{a.data(), 100}, c.data(),
            weights.data(), count, vector);
      b[0] = weights[count % merge_detail::kWeighedPixels];
    } else {
      return 2;
    }
  }
  // Something of the result leaves the program, so the work is not optimised away.
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += a[i] + b[i];
  std::printf("%u\n", sum);
  return 0;
}
