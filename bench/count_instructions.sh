#!/usr/bin/env bash
# Instructions per byte of each hand-written vector kernel against its plain form, counted on
# aarch64 under qemu-user, one instruction per translation block, every block traced: the counts
# of 1 and 5 runs of the kernel over a 4096-byte span, their difference over 4 x 4096 bytes, so the
# set-up and the check of the result cancel out.
# Emulation says nothing about time; this says how much work each form asks of the processor.
#   bench/count_instructions.sh [BUILD_DIR]   (default build/aarch64; needs ./setup arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/aarch64}
out=$build/kernel_instructions
# Built as the library is (-O3), against the test build of the library (the aarch64 preset's
# tests build it) and the in-memory services.
aarch64-linux-gnu-g++ -std=c++20 -O3 -fno-exceptions -fno-rtti -I. -Iinclude \
  bench/kernel_instructions.cpp "$build/libmatte_testable.a" "$build/services/libmatte_services.so" \
  -Wl,-rpath,"$PWD/$build/services" -o "$out"
count() { # KERNEL FORM RUNS
  local log
  log=$(mktemp)
  qemu-aarch64-static -L /usr/aarch64-linux-gnu -singlestep -d exec,nochain -D "$log" \
    "$out" "$1" "$2" 4096 "$3" >/dev/null
  grep -c '^Trace' "$log"
  rm -f "$log"
}
printf '%-9s %-7s %s\n' kernel form instructions/byte
for kernel in lookup blend coverage; do
  for form in plain vector; do
    one=$(count "$kernel" "$form" 1)
    five=$(count "$kernel" "$form" 5)
    printf '%-9s %-7s %s\n' "$kernel" "$form" "$(echo "scale=3; ($five - $one) / (4 * 4096)" | bc)"
  done
done
