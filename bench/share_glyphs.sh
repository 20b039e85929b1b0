#!/bin/bash
# Benchmark of --share-glyphs against plain make of the same fonts: Debian's
# families as shipped (layout tables and all), median wall time of RUNS
# runs (--no-sync, the collection removed first) and the peak resident
# memory, with the sizes written, and the ratio of the times.
#
# usage: bench/share_glyphs.sh QUORVANE [RUNS]     (RUNS default 5; BENCH_DIR sets the scratch folder)
set -euo pipefail
tool=$(realpath "$1")
runs=${2:-5}
work=${BENCH_DIR:-/tmp/quorvane-bench-glyphs}
fonts=/usr/share/fonts/truetype
declare -A families=(
  [vlgothic]="$fonts/vlgothic/VL-Gothic-Regular.ttf $fonts/vlgothic/VL-PGothic-Regular.ttf"
  [migmix]="$fonts/migmix/migmix-1m-regular.ttf $fonts/migmix/migmix-2m-regular.ttf $fonts/migmix/migmix-1p-regular.ttf $fonts/migmix/migmix-2p-regular.ttf"
  [hack]="$fonts/hack/Hack-Regular.ttf $fonts/hack/Hack-Bold.ttf $fonts/hack/Hack-Italic.ttf $fonts/hack/Hack-BoldItalic.ttf"
  [liberation]="$fonts/liberation2/LiberationSans-Regular.ttf $fonts/liberation2/LiberationSans-Bold.ttf $fonts/liberation2/LiberationSans-Italic.ttf $fonts/liberation2/LiberationSans-BoldItalic.ttf"
  [dejavu]="$fonts/dejavu/DejaVuSans.ttf $fonts/dejavu/DejaVuSans-Bold.ttf $fonts/dejavu/DejaVuSans-Oblique.ttf $fonts/dejavu/DejaVuSans-BoldOblique.ttf $fonts/dejavu/DejaVuSans-ExtraLight.ttf"
  [firacode]="$fonts/firacode/FiraCode-Light.ttf $fonts/firacode/FiraCode-Regular.ttf $fonts/firacode/FiraCode-Medium.ttf $fonts/firacode/FiraCode-SemiBold.ttf $fonts/firacode/FiraCode-Bold.ttf"
  [monoid]="$fonts/monoid/Monoid-Regular.ttf $fonts/monoid/Monoid-Bold.ttf $fonts/monoid/Monoid-Italic.ttf $fonts/monoid/Monoid-Retina.ttf $fonts/monoid/Monoisome-Regular.ttf"
)
rm -rf "$work"
mkdir -p "$work"

# measure ARGS...: "median-ms peak-KiB" of RUNS runs of the tool, each
# timed from its start to its end alone (no shell or pipe of the
# benchmark's in the time); the peak memory from one more run under
# /usr/bin/time (a child of Python's would count Python's pages too).
measure() {
  local ms kib
  ms=$(/usr/bin/python3 - "$runs" "$work/out.ttc" "$tool" --no-sync "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs, out, command = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
times = []
for _ in range(runs):
    if os.path.exists(out):
        os.unlink(out)
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    times.append(time.perf_counter() - start)
print(f"{statistics.median(times) * 1000:.1f}")
PY
  )
  rm -f "$work/out.ttc"
  kib=$( { /usr/bin/time -f %M "$tool" --no-sync "$@" >/dev/null; } 2>&1 | tail -1)
  echo "$ms $kib"
}

echo "| fonts | input bytes | plain make: bytes, ms, peak KiB | --share-glyphs: bytes, ms, peak KiB | time ratio |"
echo "|---|---|---|---|---|"
for family in vlgothic migmix hack liberation dejavu firacode monoid; do
  read -r -a paths <<<"${families[$family]}"
  input=$(cat "${paths[@]}" | wc -c)
  read -r plain_ms plain_kib < <(measure "$work/out.ttc" "${paths[@]}")
  plain_size=$(stat -c %s "$work/out.ttc")
  read -r shared_ms shared_kib < <(measure --share-glyphs "$work/out.ttc" "${paths[@]}")
  shared_size=$(stat -c %s "$work/out.ttc")
  ratio=$(awk -v a="$shared_ms" -v b="$plain_ms" 'BEGIN { printf "%.1f", a / b }')
  echo "| $family (${#paths[@]}) | $input | $plain_size, $plain_ms, $plain_kib | $shared_size, $shared_ms, $shared_kib | $ratio |"
done
rm -rf "$work"
