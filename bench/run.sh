#!/usr/bin/env bash
# Builds the release preset and runs the benchmark program: every case 5 times, medians kept, then
# the summary tables (Markdown) at the end of the output. Extra arguments go to the program, for
# example --benchmark_filter='MaskOp' or --matte_large (adds 16384² to the size sweeps).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target matte_bench >/dev/null
exec build/release/bench/matte_bench --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=true "$@"
