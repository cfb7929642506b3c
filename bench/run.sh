#!/usr/bin/env bash
# Builds the release preset and runs the benchmark program, then prints the summary tables
# (Markdown). By default each export is timed in alternation with its peer and memory bound
# (7 rounds, medians). Extra arguments go to the program, for example:
#   --matte_filter=REGEX     only the rows and sweep entries whose case matches
#   --matte_large            adds 16384² to the size sweeps
#   --matte_cell=WxH         default cells of the in-memory service (or strip, strip:PIXELS)
#   --matte_rounds=N, --matte_min_time=SECONDS
#   --matte_group=A,B,...    those cases alone, in alternation
#   --matte_threads          the thread table instead (pinned to 8 processors)
#   --matte_gbench [--benchmark_filter=...]  Google Benchmark's runner: each case on its own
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
for arg in "$@"; do
  case "$arg" in
    --matte_threads) threads=1 ;;
    --matte_gbench)
      extra=(--benchmark_repetitions=5 --benchmark_min_time=0.2
        --benchmark_report_aggregates_only=true)
      ;;
  esac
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
exec "${pin[@]}" build/release/bench/matte_bench "${extra[@]}" "$@"
