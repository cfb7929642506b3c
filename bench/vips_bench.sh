#!/usr/bin/env bash
# The matte tool's files end to end against the vips command line (Debian's libvips-tools):
# `matte invert` on 8192 x 8192 grey and RGB files in PNG, JPEG, TIFF and lossless WebP, against
# vips doing the same with the same output settings, alternated in rounds, each run a process of
# its own pinned to the same processors. Each run's wall time and peak RSS come from /usr/bin/time;
# the output's size from the file.
#
#   grey file:  matte invert IN OUT               vips invert IN OUT[settings]
#   RGB file:   matte invert --channel grey IN OUT
#               vips colourspace IN .pgm b-w | vips invert stdin OUT[settings]
#
# (vips has no luma-and-invert in one command; the pipe gives it the same work, grey out, in two
# processes that run at once; the peak RSS of the pair is that of the larger process.)
# The vips settings are the tool's defaults (docs/tool.md): PNG compression 6 with every row
# filtered "up" (vips compresses with zlib, the tool with libdeflate, at the same level), JPEG
# Q 90, TIFF deflate with the horizontal predictor, WebP lossless at effort 4 and Q 25.
# MATTE_BENCH_PNG_LEVEL and MATTE_BENCH_PNG_FILTER set vips's PNG settings otherwise (to match
# another build of the tool).
#
# The inputs are made once from samples/astronaut.png (upscaled 16 times by vips; grey by vips's
# b-w conversion) in the work folder, default build/vips-bench; nothing large is committed.
#
#   bench/vips_bench.sh [--rounds=N] [--cpus=LIST] [--matte=PATH] [--before=PATH]
#                       [--formats=png,jpeg,tiff,webp] [--kinds=grey,rgb] [--dir=DIR]
#                       [--concurrency=N]
# --cpus: the processors both programs are pinned to (default 11-14); --matte: the tool (default
# build/release/tools/matte); --before: a second matte binary (the before-state) run in the same
# rounds; --concurrency: VIPS_CONCURRENCY for vips (default: vips's own thread pool); --rounds:
# default 3.
# Raw runs go to DIR/runs.tsv (appended); the table of medians is printed as Markdown.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
cpus=11-14
matte=build/release/tools/matte
before=
formats=png,jpeg,tiff,webp
kinds=grey,rgb
dir=build/vips-bench
concurrency=
for arg in "$@"; do
  case "$arg" in
    --rounds=*) rounds=${arg#*=} ;;
    --cpus=*) cpus=${arg#*=} ;;
    --matte=*) matte=${arg#*=} ;;
    --before=*) before=${arg#*=} ;;
    --formats=*) formats=${arg#*=} ;;
    --kinds=*) kinds=${arg#*=} ;;
    --dir=*) dir=${arg#*=} ;;
    --concurrency=*) concurrency=${arg#*=} ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"
      exit 0
      ;;
    *)
      echo "vips_bench.sh: unknown argument $arg" >&2
      exit 2
      ;;
  esac
done
for program in vips /usr/bin/time taskset "$matte" ${before:+"$before"}; do
  command -v "$program" >/dev/null ||
    { echo "vips_bench.sh: $program is missing (./setup bench installs vips and time)" >&2; exit 1; }
done
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
matte=$(cd "$(dirname "$matte")" && pwd)/$(basename "$matte")
[[ -z $before ]] || before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")
IFS=, read -r -a format_list <<<"$formats"
IFS=, read -r -a kind_list <<<"$kinds"

extension() { case $1 in png) echo png ;; jpeg) echo jpg ;; tiff) echo tif ;; webp) echo webp ;; esac; }
# What vips is asked to write, as the tool's defaults.
vips_settings() {
  case $1 in
    png) echo "[compression=${MATTE_BENCH_PNG_LEVEL:-6},filter=${MATTE_BENCH_PNG_FILTER:-up}]" ;;
    jpeg) echo "[Q=90]" ;;
    tiff) echo "[compression=deflate,predictor=horizontal]" ;;
    webp) echo "[lossless,Q=25,effort=4]" ;;
  esac
}

# The inputs, made once.
big=$dir/astronaut-8192.v
[[ -s $big ]] || vips resize samples/astronaut.png "$big" 16
[[ -s $dir/grey-8192.v ]] || vips colourspace "$big" "$dir/grey-8192.v" b-w
for kind in "${kind_list[@]}"; do
  source=$dir/grey-8192.v
  [[ $kind == grey ]] || source=$big
  for format in "${format_list[@]}"; do
    input=$dir/$kind.$(extension "$format")
    [[ -s $input ]] || vips copy "$source" "$input$(vips_settings "$format")"
  done
done

runs=$dir/runs.tsv
[[ -s $runs ]] || printf 'kind\tformat\tprogram\tround\tseconds\tpeak_kib\tbytes\n' >"$runs"
run() { # KIND FORMAT PROGRAM ROUND COMMAND
  local kind=$1 format=$2 program=$3 round=$4 command=$5 output measured
  output=$dir/out-$program.$(extension "$format")
  rm -f "$output"
  measured=$(
    cd "$dir" && OUT=$output env ${concurrency:+VIPS_CONCURRENCY=$concurrency} \
      /usr/bin/time -f '%e %M' taskset -c "$cpus" bash -c "$command" 2>&1 >/dev/null | tail -n 1
  )
  [[ -s $output ]] || { echo "vips_bench.sh: $program wrote no $output: $measured" >&2; exit 1; }
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$format" "$program" "$round" \
    ${measured} "$(stat -c %s "$output")" >>"$runs"
}
stamp=$(date -u +%Y-%m-%dT%H:%M:%S)
# Runs with VIPS_CONCURRENCY set are told apart in the results: vips-cN.
vips_name=vips${concurrency:+-c$concurrency}
for ((round = 0; round < rounds; round++)); do
  for kind in "${kind_list[@]}"; do
    for format in "${format_list[@]}"; do
      input=$dir/$kind.$(extension "$format")
      quality=
      [[ $format != jpeg ]] || quality="--quality 90"
      channel=
      [[ $kind == grey ]] || channel="--channel grey"
      vips_command="vips invert $input \"\$OUT$(vips_settings "$format")\""
      [[ $kind == grey ]] ||
        vips_command="vips colourspace $input .pgm b-w | vips invert stdin \"\$OUT$(vips_settings "$format")\""
      sides=("matte|$matte invert $channel $quality $input \"\$OUT\"" "$vips_name|$vips_command")
      [[ -z $before ]] || sides+=("before|$before invert $channel $quality $input \"\$OUT\"")
      # Alternate the order from round to round.
      if ((round % 2)); then
        for ((i = ${#sides[@]} - 1; i >= 0; i--)); do
          run "$kind" "$format" "${sides[i]%%|*}" "$stamp/$round" "${sides[i]#*|}"
        done
      else
        for side in "${sides[@]}"; do run "$kind" "$format" "${side%%|*}" "$stamp/$round" "${side#*|}"; done
      fi
    done
  done
done

# Medians of this invocation's rounds.
/usr/bin/python3 - "$runs" "$stamp" <<'EOF'
import csv, statistics, sys
rows = [r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t") if r["round"].startswith(sys.argv[2] + "/")]
cases = {}
for r in rows:
    cases.setdefault((r["kind"], r["format"]), {}).setdefault(r["program"], []).append(r)
med = lambda runs, key: statistics.median(float(r[key]) for r in runs)
print("| file | program | time s (median) | ÷ vips | peak MiB | ÷ pixels | output bytes | ÷ vips | runs (s) |")
print("|---|---|---|---|---|---|---|---|---|")
for (kind, fmt), programs in cases.items():
    pixels = 8192 * 8192 * (1 if kind == "grey" else 3)
    vips_name = next((p for p in programs if p.startswith("vips")), "vips")
    vips = programs.get(vips_name)
    for name in ("before", "matte", vips_name):
        if name not in programs:
            continue
        runs = programs[name]
        t, m, b = med(runs, "seconds"), med(runs, "peak_kib"), med(runs, "bytes")
        vt = med(vips, "seconds") if vips else float("nan")
        vb = med(vips, "bytes") if vips else float("nan")
        raw = " ".join(r["seconds"] for r in runs)
        print(f"| {kind} {fmt} | {name} | {t:.2f} | {t / vt:.2f} | {m / 1024:.0f} | "
              f"{m * 1024 / pixels:.2f} | {b:.0f} | {b / vb:.3f} | {raw} |")
EOF
