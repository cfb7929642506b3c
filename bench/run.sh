#!/usr/bin/env bash
# Builds the release preset and runs the benchmark program: every case 5 times, medians kept, then
# the summary tables (Markdown) at the end of the output. Extra arguments go to the program, for
# example --benchmark_filter='MaskOp' or --matte_large (adds 16384² to the size sweeps).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target matte_bench >/dev/null
# The program is single-threaded; pinned to one processor (the last this shell may use, or
# MATTE_BENCH_CPU) it is not moved between cores mid-case, which on a shared virtual machine took
# the spread between runs of one case from up to 2x to a few percent.
pin=()
if command -v taskset >/dev/null; then
  cpu="${MATTE_BENCH_CPU:-$(($(nproc) - 1))}"
  pin=(taskset -c "$cpu")
fi
exec "${pin[@]}" build/release/bench/matte_bench --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true "$@"
