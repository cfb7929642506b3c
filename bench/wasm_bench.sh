#!/usr/bin/env bash
# The wasm builds against the native one: bench/wasm_bench.cpp (one export call per family at
# 4096², through the in-memory services) built natively (release preset) and for wasm32 (the wasm
# and wasm-baseline presets, run under Node), run side after side in rounds, each side in a process
# of its own pinned to one processor:
#   native@baseline  the native build held to the x86-64 baseline (SSE2)
#   native@avx2      the native build held to AVX2
#   wasm@simd128     the SIMD build (the module init() loads where SIMD128 validates)
#   wasm-baseline@baseline  the build without SIMD128
# and, asked for with --sides, the npm package's own modules (build/wasm/js/package) through their
# raw interface (bench/wasm_module_bench.mjs): module@simd128, module-baseline@baseline; and
# before@simd128, the SIMD build of another checkout (--before=DIR, built there with the wasm
# preset), to set a change against the state before it in the same rounds.
# Round r runs the sides in that order when r is even and in reverse when it is odd. Each run's
# lines (JSON, ms per call) go to the results file, then bench/wasm_report.py prints the table of
# medians and the raw runs (Markdown) and draws the plot.
#   bench/wasm_bench.sh [--rounds=N] [--cpu=N] [--min_time=S] [--results=FILE] [--plot=PNG]
#                       [--sides=A,B,...] [--before=DIR] [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=7
cpu=${MATTE_BENCH_CPU:-14}
min_time=0.3
results=build/bench-results/wasm.jsonl
plot=docs/bench-wasm.png
build=1
before=
sides=(native@baseline native@avx2 wasm@simd128 wasm-baseline@baseline)
for arg in "$@"; do
  case "$arg" in
    --rounds=*) rounds=${arg#*=} ;;
    --cpu=*) cpu=${arg#*=} ;;
    --min_time=*) min_time=${arg#*=} ;;
    --results=*) results=${arg#*=} ;;
    --plot=*) plot=${arg#*=} ;;
    --sides=*) IFS=, read -r -a sides <<<"${arg#*=}" ;;
    --before=*) before=${arg#*=} ;;
    --no-build) build=0 ;;
    *)
      echo "wasm_bench.sh: unknown argument $arg" >&2
      exit 2
      ;;
  esac
done
if [ "$build" = 1 ]; then
  for preset in release wasm wasm-baseline; do
    targets=(matte_wasm_bench)
    # The SIMD preset makes the npm package too, whose modules the module sides load.
    [ "$preset" = wasm ] && targets+=(matte_js)
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target "${targets[@]}" >/dev/null
  done
fi
# Debian's node, as the wasm test programs run under.
node=/usr/bin/node
command_of() {
  case "$1" in
    native@*) echo "build/release/bench/matte_wasm_bench --level=${1#*@}" ;;
    wasm@*) echo "$node build/wasm/bench/matte_wasm_bench.js --level=${1#*@}" ;;
    wasm-baseline@*) echo "$node build/wasm-baseline/bench/matte_wasm_bench.js --level=${1#*@}" ;;
    before@*) echo "$node ${before:?--before=DIR names the other checkout}/build/wasm/bench/matte_wasm_bench.js --level=${1#*@}" ;;
    module@*) echo "$node bench/wasm_module_bench.mjs build/wasm/js/package" ;;
    module-baseline@*) echo "$node bench/wasm_module_bench.mjs build/wasm/js/package --simd=false" ;;
    *)
      echo "wasm_bench.sh: unknown side $1" >&2
      exit 2
      ;;
  esac
}
mkdir -p "$(dirname "$results")"
: >"$results"
echo "wasm_bench.sh: $rounds rounds on processor $cpu, $(date -u +%H:%M:%S) UTC" >&2
for ((r = 0; r < rounds; r++)); do
  order=("${sides[@]}")
  if ((r % 2)); then
    order=()
    for ((i = ${#sides[@]} - 1; i >= 0; i--)); do order+=("${sides[i]}"); done
  fi
  for side in "${order[@]}"; do
    # shellcheck disable=SC2046
    taskset -c "$cpu" $(command_of "$side") --min_time="$min_time" |
      sed "s/^{/{\"side\": \"$side\", \"round\": $r, /" >>"$results"
  done
  echo "wasm_bench.sh: round $((r + 1)) of $rounds done, $(date -u +%H:%M:%S) UTC" >&2
done
/usr/bin/python3 bench/wasm_report.py "$results" --plot="$plot"
