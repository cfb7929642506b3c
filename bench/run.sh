#!/usr/bin/env bash
# Builds the release preset and runs the benchmark program, then prints the summary tables
# (Markdown). By default each export is timed in alternation with its peer and memory bound
# (7 rounds, medians). Extra arguments go to the program, for example:
#   --matte_filter=REGEX     only the rows and sweep entries whose case matches
#   --matte_large            adds 16384² to the size sweeps
#   --matte_cell=WxH         default cells of the in-memory service (or strip, strip:PIXELS)
#   --matte_rounds=N, --matte_min_time=SECONDS
#   --matte_group=A,B,...    those cases alone, in alternation (CASE@avx2: an export, or a
#                            kernel/ case, held to a level)
#   --matte_calls            only each export against its own service calls alone (calls/CASE)
#   --matte_threads          the thread table instead (pinned to 8 processors)
#   --matte_gbench [--benchmark_filter=...]  Google Benchmark's runner: each case on its own
#   --matte_json=FILE        also writes the medians as Google Benchmark JSON
#   --plots                  the main run and the cell sweep into build/bench-results/*.json, then
#                            bench/plot.py draws them into docs/*.png (about 15 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target matte_bench >/dev/null
# Pinned, the program is not moved between processors mid-case, which on a shared virtual machine
# took the spread between runs of one case from up to 2x to a few percent. The single-threaded
# tables run on the last processor this shell may use (or MATTE_BENCH_CPU); the thread table on
# the last eight (or MATTE_BENCH_CPUS, a taskset list), each thread on its own.
extra=()
threads=0
plots=0
args=()
for arg in "$@"; do
  case "$arg" in
    --plots)
      plots=1
      continue
      ;;
    --matte_threads) threads=1 ;;
    --matte_gbench)
      extra=(--benchmark_repetitions=5 --benchmark_min_time=0.2
        --benchmark_report_aggregates_only=true)
      ;;
  esac
  args+=("$arg")
done
pin=()
if command -v taskset >/dev/null; then
  last=$(($(nproc) - 1))
  if [ "$threads" = 1 ]; then
    first=$((last >= 7 ? last - 7 : 0))
    pin=(taskset -c "${MATTE_BENCH_CPUS:-$first-$last}")
  else
    pin=(taskset -c "${MATTE_BENCH_CPU:-$last}")
  fi
fi
if [ "$plots" = 0 ]; then
  exec "${pin[@]}" build/release/bench/matte_bench "${extra[@]}" "${args[@]}"
fi
# The plots: the whole program once with the default cells, then the cell-dependent exports under
# each cell choice of the sweep, each run's medians kept as JSON for bench/plot.py.
results=build/bench-results
mkdir -p "$results"
"${pin[@]}" build/release/bench/matte_bench --matte_json="$results/main.json" "${args[@]}"
cell_cases='^(?!.*8256)(Mask(AddEx|SubEx|DiffEx|AndEx|Erosion|Dilation|Blur)|MergeImage|ApplyPalette)'
cell_cases+='.*/8192(/r[0-9]+)?$'
for cells in strip:262144 strip:524288 strip:1048576 strip:2097152 strip:4194304 256x256; do
  "${pin[@]}" build/release/bench/matte_bench --matte_cell="$cells" --matte_rounds=5 \
    --matte_min_time=0.1 --matte_filter="$cell_cases" --matte_json="$results/cells-${cells/:/-}.json" \
    "${args[@]}" >/dev/null
done
/usr/bin/python3 bench/plot.py "$results" docs
