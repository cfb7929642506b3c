// The benchmark program: every export through the in-memory services beside its peers, then a
// summary of medians as Markdown tables (main table, sweeps, heap per call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>

#include "bench/bench_support.h"
#include "seams/test_cpu.h"
#include "services/memory/memory_services.h"

namespace matte_bench {
// Bench_support.cpp defines rows, all_series, missing_peers and set_large_sweep, but its header
// does not declare them, so a changed signature has to be changed here as well.
const std::vector<Row>& rows();
const std::vector<Series>& all_series();
const std::vector<std::string>& missing_peers();
void set_large_sweep(bool large);
int run_thread_table(const AlternationOptions& options, const std::string& filter);
}  // namespace matte_bench

namespace {

using namespace matte_bench;

// One case's figures, whichever way it was timed. Zero pixels marks a case that was not measured,
// and -1 in the heap fields marks a case whose heap was not recorded, as for peers; a heap of 0 is
// a real measurement.
struct Result {
  double ns = 0;  // per call, median of the repetitions (or the single run)
  double pixels = 0;
  double heap_bytes = -1;
  double heap_blocks = -1;
  bool median = false;
};

// The main table's rows as measured, each export with the peer and bound timed beside it.
struct MeasuredRow {
  std::string export_case, peer_case, memcpy_case;
  double ns = 0, peer_ns = 0, memcpy_ns = 0;
};
// print_main_table appends to this list and write_json reads it, so the JSON has rows only if the
// table was printed first.
std::vector<MeasuredRow>& measured_rows() {
  static std::vector<MeasuredRow> rows;
  return rows;
}

// Console output as usual, and the medians kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Result> results;

  // Google Benchmark hands over the plain runs of a case before its aggregates. A plain run is
  // stored first and the median then replaces it, so a case run without repetitions still gets a
  // result.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Mean, standard deviation and the other aggregates carry the same run name and would
      // otherwise overwrite the median.
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      // UseRealTime() appends "/real_time" to every name.
      std::string name = run.run_name.str();
      // With the suffix removed, the key equals the name the case was registered under, which is
      // what Measurements::group looks up.
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
      Result& result = results[name];
      // Once a median is stored, a plain run can no longer replace it.
      if (result.median && !median) continue;
      result.median = median;
      // The adjusted time is per iteration in the run's own unit, and the multiplier is that
      // unit's count per second. A run of 2.5 ms gives 2.5 * 1e9 / 1e3 = 2,500,000 ns.
      result.ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      // run_case sets no heap counters for peers, so the fallback of -1 keeps "not recorded" apart
      // from "no heap used".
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

// Medians of a group of cases: timed in alternation (the default), or looked up in the results of
// Google Benchmark's own runner (--matte_gbench), which times each case on its own.
class Measurements {
 public:
  // A null reporter selects timing in alternation. Otherwise the reporter is borrowed, must
  // outlive this object and must already hold the finished runs.
  Measurements(const SummaryReporter* reporter, AlternationOptions options, std::string filter)
      : reporter_(reporter), options_(options), filter_(std::move(filter)) {}

  // The pattern may match anywhere in the name, so "Blur" selects "MaskBlur/r4/8192". An empty
  // filter selects everything.
  bool wanted(const std::string& name) const {
    return filter_.empty() || std::regex_search(name, std::regex(filter_));
  }

  // Results in the order of `names`; a case that is not registered (a missing peer, an empty
  // name) comes back null.
  std::vector<const Result*> group(const std::vector<std::string>& names) {
    // The joined names, in order, identify a group. Asking for the same group again returns the
    // stored times, while a case that turns up in a different group is timed anew beside its new
    // neighbours.
    std::string key;
    for (const std::string& name : names)
      key += name + "\n";
    auto known = groups_.find(key);
    if (known == groups_.end()) {
      std::vector<Result> results(names.size());
      if (reporter_) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          auto found = reporter_->results.find(names[i]);
          if (found != reporter_->results.end()) results[i] = found->second;
        }
      } else {
        std::vector<std::string> present;
        // Unregistered names are blanked rather than dropped, so that timings[i] still belongs to
        // names[i].
        for (const std::string& name : names)
          present.push_back(case_exists(name) ? name : "");
        const std::vector<Timing> timings = time_alternating(present, options_);
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (!timings[i].found) continue;
          results[i] = {timings[i].ns, timings[i].pixels, timings[i].heap_bytes,
                        timings[i].heap_blocks, true};
        }
      }
      // emplace leaves an existing entry alone, so a case keeps the figures from the first group
      // that measured it.
      for (std::size_t i = 0; i < names.size(); ++i)
        if (results[i].pixels > 0) measured_.emplace(names[i], results[i]);
      // The returned pointers point into this stored vector. Later insertions into a std::map do
      // not move its elements, so the pointers stay valid as long as the Measurements object
      // lives.
      known = groups_.emplace(key, std::move(results)).first;
    }
    std::vector<const Result*> out;
    for (const Result& result : known->second)
      out.push_back(result.pixels > 0 ? &result : nullptr);
    return out;
  }

  // Every case measured so far, by name (its first measurement where it was in several groups).
  const std::map<std::string, Result>& measured() const { return measured_; }

 private:
  const SummaryReporter* reporter_;
  AlternationOptions options_;
  std::string filter_;
  std::map<std::string, std::vector<Result>> groups_;
  std::map<std::string, Result> measured_;
};

// Escapes quotes and backslashes and passes other bytes through, so UTF-8 such as the × in a title
// survives. The text must hold no control characters, since JSON does not allow them raw in a
// string.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// --matte_json=FILE: the medians of every case the tables measured, in the shape of Google
// Benchmark's JSON output (--benchmark_format=json: one median aggregate per case, times in ns,
// the counters beside them), with the default cells and the way it was timed in the context.
bool write_json(const std::string& path, const Measurements& measure, const std::string& cells,
                const std::string& method) {
  std::ofstream out(path);
  if (!out) return false;
  // The default of six digits would print 12345678.9 ns as 1.23457e+07.
  out.precision(10);
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  out << "{\n  \"context\": {\"date\": " << json_string(when)
      << ", \"matte_cells\": " << json_string(cells)
      << ", \"matte_method\": " << json_string(method) << "},\n  \"benchmarks\": [";
  // The first item is preceded by a bare newline and later ones by a comma and newline, so no
  // comma trails the last item and an empty list is still valid JSON.
  const char* separator = "\n";
  for (const auto& [name, result] : measure.measured()) {
    out << separator << "    {\"name\": " << json_string(name + "_median")
        << ", \"run_name\": " << json_string(name)
        << ", \"run_type\": \"aggregate\", \"aggregate_name\": \"median\", \"real_time\": "
        << result.ns << ", \"time_unit\": \"ns\", \"px\": " << result.pixels;
    // The two heap fields are set together, so testing one is enough; peers get neither key.
    if (result.heap_bytes >= 0)
      out << ", \"heap_bytes\": " << result.heap_bytes
          << ", \"heap_blocks\": " << result.heap_blocks;
    out << "}";
    separator = ",\n";
  }
  // The tables' series, so that a plot can draw each as this program printed it.
  const auto list = [](const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
      text += (i ? ", " : "") + json_string(items[i]);
    return text + "]";
  };
  // The main table's rows, with the times of the cases alternated with each export.
  out << "\n  ],\n  \"matte_rows\": [";
  separator = "\n";
  // A row whose peer or memcpy case was not measured has an empty name and a time of 0 there.
  for (const MeasuredRow& row : measured_rows()) {
    out << separator << "    {\"export\": " << json_string(row.export_case)
        << ", \"peer\": " << json_string(row.peer_case)
        << ", \"memcpy\": " << json_string(row.memcpy_case) << ", \"real_time\": " << row.ns
        << ", \"peer_real_time\": " << row.peer_ns << ", \"memcpy_real_time\": " << row.memcpy_ns
        << "}";
    separator = ",\n";
  }
  out << "\n  ],\n  \"matte_series\": [";
  separator = "\n";
  // This lists the series as registered, including those the filter kept out of the tables, so a
  // reader can meet case names that have no entry under "benchmarks".
  for (const Series& series : all_series()) {
    out << separator << "    {\"title\": " << json_string(series.title)
        << ", \"labels\": " << list(series.labels) << ", \"cases\": " << list(series.cases)
        << ", \"peer_cases\": " << list(series.peer_cases) << "}";
    separator = ",\n";
  }
  out << "\n  ]\n}\n";
  return bool(out);
}

// The pattern must consume exactly one double. Output longer than 63 characters is cut off.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// For example, 4096 bytes held in 2 allocations gives "4096 B in 2", and an unrecorded heap gives
// an empty cell.
std::string heap_text(const Result& result) {
  if (result.heap_bytes < 0) return "";
  return format("%.0f B", result.heap_bytes) + format(" in %.0f", result.heap_blocks);
}

// --matte_calls: only the rows of each export against its service calls alone.
bool calls_only = false;

void print_main_table(Measurements& measure) {
  std::printf(
      "\n| export | ns/px | peer | peer ns/px | × peer | × memcpy | heap per call | goal | met |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows()) {
    if (!measure.wanted(row.export_case)) continue;
    if (calls_only && row.peer_case.rfind("calls/", 0) != 0) continue;
    const auto results = measure.group({row.export_case, row.peer_case, row.memcpy_case});
    const Result* mine = results[0];
    if (!mine) continue;
    const Result* peer = results[1];
    const Result* bound = results[2];
    measured_rows().push_back({row.export_case, peer ? row.peer_case : "",
                               bound ? row.memcpy_case : "", mine->ns, peer ? peer->ns : 0,
                               bound ? bound->ns : 0});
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
    std::fflush(stdout);
  }
}

void print_series(Measurements& measure) {
  for (const Series& series : all_series()) {
    // A series with no case the filter wants is skipped whole, so that no title stands above an
    // empty table.
    bool any = false;
    for (const std::string& name : series.cases)
      any = any || measure.wanted(name);
    if (!any) continue;
    std::printf(
        "\n%s\n\n| | ms | ns/px | heap per call | peer ms | × peer | × first |\n"
        "|---|---|---|---|---|---|---|\n",
        series.title.c_str());
    double first = 0;
    for (std::size_t i = 0; i < series.cases.size(); ++i) {
      if (!measure.wanted(series.cases[i])) continue;
      // peer_cases may be empty or shorter than cases; the empty name then comes back from group()
      // as null and prints as a dash.
      const std::string peer_case = i < series.peer_cases.size() ? series.peer_cases[i] : "";
      const auto results = measure.group({series.cases[i], peer_case});
      const Result* mine = results[0];
      if (!mine) continue;
      // The base of the last column is the first case actually shown, so a filter can move it. If
      // that case takes 2 ms, a later one of 8 ms shows 4.00.
      if (first == 0) first = mine->ns;
      const Result* peer = results[1];
      std::printf("| %s | %.3f | %.3f | %s | %s | %s | %.2f |\n", series.labels[i].c_str(),
                  mine->ns / 1e6, mine->ns / mine->pixels, heap_text(*mine).c_str(),
                  peer ? format("%.3f", peer->ns / 1e6).c_str() : "—",
                  peer ? format("%.2f", mine->ns / peer->ns).c_str() : "—", mine->ns / first);
      std::fflush(stdout);
    }
  }
}

// --matte_cell=WxH gives new buffers W x H cells; --matte_cell=strip (or strip:P) cells as wide as
// the buffer and P / width rows high (P = 65536 pixels: 64 KB of a mask).
bool set_cells(const std::string& text) {
  // The number starts at index 6, after "strip:", so "strip:32768" gives 32768, while "strip" and
  // "strip:" both give 65536.
  if (text.rfind("strip", 0) == 0) {
    const int pixels = text.size() > 6 ? std::atoi(text.c_str() + 6) : 65536;
    return MemSetDefaultCellStrip(pixels) == 1;
  }
  int width = 0, height = 0;
  // Both numbers are required: "512x256" sets 512 by 256, and "512" alone is refused.
  if (std::sscanf(text.c_str(), "%dx%d", &width, &height) != 2) return false;
  return MemSetDefaultCellSize(width, height) == 1;
}

// The exports whose speed depends on the cells, with the default cells against 256 x 256 cells
// (the default before strips), alternated in one process.
void register_cell_comparison() {
  // Cases carry the side of their buffers as the last part of the name, as in "MaskBlur/r4/8192".
  const std::string side = "/" + std::to_string(kSide);
  const char* cases[] = {"MaskAddEx/saturate",
                         "MaskAddEx/max",
                         "MaskSubEx/saturate",
                         "MaskSubEx/min",
                         "MaskDiffEx",
                         "MaskAndEx/bitwise",
                         "MaskAndEx/clear",
                         "MaskErosion/saturate",
                         "MaskErosion/clear",
                         "MaskDilation/saturate",
                         "MaskDilation/max",
                         "MaskBlur/r1",
                         "MaskBlur/r4",
                         "MaskBlur/r16",
                         "MaskBlur/r64",
                         "MaskBlur/r256",
                         "MaskBlur/r4/crop_multiply",
                         "MergeImageEx",
                         "ApplyPaletteEx"};
  Series series{"The default cells (peer: 256 × 256 cells, the default before strips)", {}, {}, {}};
  for (const char* name : cases) {
    // The variant is put in the peer column, so a ratio below 1 means the default cells are
    // faster. An empty result means the base case is not registered, and the line is left out.
    const std::string variant = add_cells_variant(name + side, 256, 256);
    if (variant.empty()) continue;
    series.labels.push_back(name);
    series.cases.push_back(name + side);
    series.peer_cases.push_back(variant);
  }
  add_series(series);
}

// --matte_group=A,B,...: those cases timed in alternation with each other, one line each. A name
// CASE@LEVEL is the export case, or the kernel alone, held to that vector level (baseline, avx2,
// ...).
int print_group(const std::string& list, const AlternationOptions& options) {
  std::vector<std::string> names;
  std::size_t from = 0;
  // The loop runs while from <= size so that the piece after the last comma is taken too. For
  // "A,B" it takes A, moves to 2, takes B, moves to 4 and stops. An empty piece is kept and then
  // has to pass the check for registered cases below.
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    names.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  for (const std::string& name : names) {
    // The last @ separates the level, and the name is taken apart only if no case is registered
    // under it as it stands.
    const std::size_t at = name.rfind('@');
    if (!case_exists(name) && at != std::string::npos) {
      if (const auto level = matte::test_cpu::level_named(name.substr(at + 1)))
        add_level_variant(name.substr(0, at), *level);
    }
    // Checking again after the attempt also catches an unknown level and a peer, since
    // add_level_variant makes variants of export cases alone.
    if (!case_exists(name)) {
      std::fprintf(stderr, "matte_bench: no case %s\n", name.c_str());
      return 2;
    }
  }
  // By now all names are registered, so each has a time and the first can serve as the base. A
  // name given twice is set up and timed as two separate members, which shows how much the timing
  // itself varies.
  const std::vector<Timing> timings = time_alternating(names, options);
  std::printf("\n| case | ms | ns/px | × first | heap per call |\n|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Timing& t = timings[i];
    const Result result{t.ns, t.pixels, t.heap_bytes, t.heap_blocks, true};
    std::printf("| %s | %.3f | %.4f | %.3f | %s |\n", names[i].c_str(), t.ns / 1e6, t.ns / t.pixels,
                t.ns / timings[0].ns, heap_text(result).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flags first; Google Benchmark rejects flags it does not know.
  bool gbench = false, threads = false;
  AlternationOptions options;
  std::string filter, group, json_path, cells = "default";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const std::size_t n = std::strlen(flag);
      return arg.compare(0, n, flag) == 0 ? arg.c_str() + n : nullptr;
    };
    if (arg == "--matte_large") {
      set_large_sweep(true);
    } else if (arg == "--matte_gbench") {
      gbench = true;
    } else if (arg == "--matte_calls") {
      calls_only = true;
    } else if (arg == "--matte_threads") {
      threads = true;
    } else if (const char* v = value("--matte_rounds=")) {
      options.rounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--matte_min_time=")) {
      options.min_seconds = std::atof(v);
    } else if (const char* v = value("--matte_group=")) {
      group = v;
    } else if (const char* v = value("--matte_filter=")) {
      filter = v;
    } else if (const char* v = value("--matte_json=")) {
      json_path = v;
    } else if (const char* v = value("--matte_cell=")) {
      cells = v;
      if (!set_cells(v)) {
        std::fprintf(stderr, "matte_bench: bad --matte_cell=%s (WxH, strip or strip:PIXELS)\n", v);
        return 2;
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  int cell_width = 0, cell_height = 0;
  MemGetDefaultCellSize(&cell_width, &cell_height);
  const int strip = MemGetDefaultCellStrip();

  if (threads) return run_thread_table(options, filter);

  register_memcpy();
  register_maskops();
  register_tiled();
  register_point();
  register_blur();
  register_merge();
  register_palette();
  register_calls();
  register_cell_comparison();

  if (!group.empty()) return print_group(group, options);

  SummaryReporter reporter;
  if (gbench) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The console reporter writes through std::cout; the summary follows all of it.
    std::cout.flush();
  } else if (argc > 1) {
    std::fprintf(stderr, "matte_bench: %s is for Google Benchmark's runner (--matte_gbench)\n",
                 argv[1]);
    return 2;
  }

  std::printf("\n## Summary (medians; times per call, single thread)\n\n");
  if (gbench) {
    std::printf("Each case timed on its own by Google Benchmark.\n");
  } else {
    std::printf(
        "Each export timed in alternation with its peer and memory bound: %d rounds (A B C, C B A, "
        "...), batches of at least %.2f s, medians.\n",
        options.rounds, options.min_seconds);
  }
  if (strip > 0) {
    std::printf("Default cells: as wide as the buffer, %d pixels / width rows.\n", strip);
  } else {
    std::printf("Default cells: %d x %d.\n", cell_width, cell_height);
  }
  if (missing_peers().empty()) {
    std::printf("\nAll peers built in.\n");
  } else {
    std::printf("\nPeers missing from this build:");
    for (const std::string& peer : missing_peers())
      std::printf(" %s", peer.c_str());
    std::printf("\n");
  }
  Measurements measure(gbench ? &reporter : nullptr, options, filter);
  print_main_table(measure);
  if (!calls_only) print_series(measure);
  if (!json_path.empty() &&
      !write_json(json_path, measure, cells, gbench ? "gbench" : "alternated")) {
    std::fprintf(stderr, "matte_bench: cannot write %s\n", json_path.c_str());
    return 1;
  }
  return 0;
}
