#!/bin/bash
# Benchmark of --share-glyphs against plain make of the same fonts: Debian's
# families as shipped (layout tables and all), median wall time of RUNS
# runs (--no-sync, the collection removed first) and the peak resident
# memory, with the sizes written.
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
)
rm -rf "$work"
mkdir -p "$work"

# measure ARGS...: "median-ms peak-KiB" of RUNS runs of the tool.
measure() {
  local times=() peak=0 i start end kib
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out.ttc"
    start=$(date +%s%N)
    kib=$( { /usr/bin/time -f %M "$tool" --no-sync "$@" >/dev/null; } 2>&1 | tail -1)
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  echo "$((median / 1000)).$(((median % 1000) / 100)) $peak"
}

echo "| fonts | input bytes | plain make: bytes, ms, peak KiB | --share-glyphs: bytes, ms, peak KiB |"
echo "|---|---|---|---|"
for family in vlgothic migmix hack liberation dejavu firacode; do
  read -r -a paths <<<"${families[$family]}"
  input=$(cat "${paths[@]}" | wc -c)
  read -r plain_ms plain_kib < <(measure "$work/out.ttc" "${paths[@]}")
  plain_size=$(stat -c %s "$work/out.ttc")
  read -r shared_ms shared_kib < <(measure --share-glyphs "$work/out.ttc" "${paths[@]}")
  shared_size=$(stat -c %s "$work/out.ttc")
  echo "| $family (${#paths[@]}) | $input | $plain_size, $plain_ms, $plain_kib | $shared_size, $shared_ms, $shared_kib |"
done
rm -rf "$work"
