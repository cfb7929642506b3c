// The benchmark program: every export through the in-memory services beside its peers, then a
// summary of medians as Markdown tables (main table, sweeps, heap per call).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "bench/bench_support.h"

namespace matte_bench {
const std::vector<Row>& rows();
const std::vector<Series>& all_series();
const std::vector<std::string>& missing_peers();
void set_large_sweep(bool large);
}  // namespace matte_bench

namespace {

using namespace matte_bench;

struct Result {
  double ns = 0;  // per call, median of the repetitions (or the single run)
  double pixels = 0;
  double heap_bytes = -1;
  double heap_blocks = -1;
  bool median = false;
};

// Console output as usual, and the medians kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Result> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // UseRealTime() appends "/real_time" to every name.
      std::string name = run.run_name.str();
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
      Result& result = results[name];
      if (result.median && !median) continue;
      result.median = median;
      result.ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto counter = [&](const char* name, double fallback) {
        auto found = run.counters.find(name);
        return found == run.counters.end() ? fallback : double(found->second);
      };
      result.pixels = counter("px", 0);
      result.heap_bytes = counter("heap_bytes", -1);
      result.heap_blocks = counter("heap_blocks", -1);
    }
  }
};

const Result* find(const SummaryReporter& reporter, const std::string& name) {
  auto found = reporter.results.find(name);
  return found == reporter.results.end() ? nullptr : &found->second;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string heap_text(const Result& result) {
  if (result.heap_bytes < 0) return "";
  return format("%.0f B", result.heap_bytes) + format(" in %.0f", result.heap_blocks);
}

void print_main_table(const SummaryReporter& reporter) {
  std::printf(
      "\n| export | ns/px | peer | peer ns/px | × peer | × memcpy | heap per call | goal | met |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows()) {
    const Result* mine = find(reporter, row.export_case);
    if (!mine || mine->pixels <= 0) continue;
    const Result* peer = row.peer_case.empty() ? nullptr : find(reporter, row.peer_case);
    const Result* bound = row.memcpy_case.empty() ? nullptr : find(reporter, row.memcpy_case);
    const double peer_ratio = peer ? mine->ns / peer->ns : 0;
    const double bound_ratio = bound ? mine->ns / bound->ns : 0;
    bool met = true;
    if (row.peer_limit > 0) met = met && peer && peer_ratio <= row.peer_limit;
    if (row.memcpy_limit > 0) met = met && bound && bound_ratio <= row.memcpy_limit;
    const bool judged = row.peer_limit > 0 || row.memcpy_limit > 0;
    std::printf("| %s | %.3f | %s | %s | %s | %s | %s | %s | %s |\n", row.export_case.c_str(),
                mine->ns / mine->pixels, peer ? row.peer_case.c_str() : "—",
                peer ? format("%.3f", peer->ns / peer->pixels).c_str() : "—",
                peer ? format("%.2f", peer_ratio).c_str() : "—",
                bound ? format("%.2f", bound_ratio).c_str() : "—", heap_text(*mine).c_str(),
                row.goal.c_str(),
                !judged ? "—"
                : met   ? "yes"
                        : "**no**");
  }
}

void print_series(const SummaryReporter& reporter) {
  for (const Series& series : all_series()) {
    std::printf(
        "\n%s\n\n| | ms | ns/px | heap per call | peer ms | × peer | × first |\n"
        "|---|---|---|---|---|---|---|\n",
        series.title.c_str());
    const Result* first = nullptr;
    for (std::size_t i = 0; i < series.cases.size(); ++i) {
      const Result* mine = find(reporter, series.cases[i]);
      if (!mine || mine->pixels <= 0) continue;
      if (!first) first = mine;
      const Result* peer = i < series.peer_cases.size() && !series.peer_cases[i].empty()
                               ? find(reporter, series.peer_cases[i])
                               : nullptr;
      std::printf("| %s | %.3f | %.3f | %s | %s | %s | %.2f |\n", series.labels[i].c_str(),
                  mine->ns / 1e6, mine->ns / mine->pixels, heap_text(*mine).c_str(),
                  peer ? format("%.3f", peer->ns / 1e6).c_str() : "—",
                  peer ? format("%.2f", mine->ns / peer->ns).c_str() : "—", mine->ns / first->ns);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first; Google Benchmark rejects flags it does not know.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--matte_large") == 0) {
      set_large_sweep(true);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;

  register_memcpy();
  register_maskops();
  register_tiled();
  register_point();
  register_blur();
  register_merge();
  register_palette();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The console reporter writes through std::cout; the summary follows all of it.
  std::cout.flush();

  std::printf("\n## Summary (medians; times per call, single thread)\n");
  if (missing_peers().empty()) {
    std::printf("\nAll peers built in.\n");
  } else {
    std::printf("\nPeers missing from this build:");
    for (const std::string& peer : missing_peers())
      std::printf(" %s", peer.c_str());
    std::printf("\n");
  }
  print_main_table(reporter);
  print_series(reporter);
  return 0;
}
