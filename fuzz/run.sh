#!/bin/bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds them from the test fixtures and small real
# fonts (and the layout target from the layout tables of both), runs the
# regression inputs, then fuzzes each target for a bounded time.
# Any finding (crash, leak, hang, broken property) ends with a non-zero status;
# the input that shows it is left in build-fuzz/ (findings-*), to be added to
# fuzz/regressions/.
#
# usage: fuzz/run.sh [SECONDS_PER_TARGET] [TEST_BINARY_FOR_SEEDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
tests=${2:-}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_FUZZ=ON \
  -DQUORVANE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null

seeds=build-fuzz/seeds
rm -rf "$seeds"
mkdir -p "$seeds/fixtures" "$seeds/fonts" "$seeds/collections" "$seeds/pairs" build-fuzz/corpus-make \
  build-fuzz/corpus-split build-fuzz/corpus-share_glyphs build-fuzz/corpus-layout
if [ -n "$tests" ]; then
  QUORVANE_FUZZ_SEEDS=$(realpath "$seeds/fixtures") "$tests" \
    --gtest_filter='MakeMode*:BreakMode*:ShareGlyphs*:*LayoutRewrite*' >/dev/null 2>&1 || true
fi
# Small Noto fonts, most of them with layout tables (which --share-glyphs
# renumbers), sharing their .notdef (so that they join one glyph set).
small=()
for font in /usr/share/fonts/truetype/noto/*.ttf; do
  [ "$(stat -c %s "$font")" -le 12288 ] && small+=("$font")
done
if [ "${#small[@]}" -gt 0 ]; then
  cp "${small[@]:0:12}" "$seeds/fonts/"
  ./build-fuzz/quorvane "$seeds/collections/small.ttc" "${small[@]:0:3}" "${small[@]:0:1}" >/dev/null
fi
# Fonts with CFF outlines: a few glyphs of a member of a CJK collection,
# kept small by fontTools' subsetter, and an OpenType collection of them.
cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
if [ -f "$cjk" ] && /usr/bin/python3 -c 'import fontTools.subset' 2>/dev/null; then
  (cd build-fuzz && rm -rf cjk && mkdir cjk && cp "$cjk" cjk/cjk.ttc && cd cjk && ../quorvane cjk.ttc >/dev/null)
  /usr/bin/python3 -m fontTools.subset build-fuzz/cjk/cjk001.otf --text=永 --output-file="$seeds/fonts/cff-a.otf"
  /usr/bin/python3 -m fontTools.subset build-fuzz/cjk/cjk002.otf --text=永字 --output-file="$seeds/fonts/cff-b.otf"
  rm -rf build-fuzz/cjk
  ./build-fuzz/quorvane "$seeds/collections/small.otc" "$seeds/fonts/cff-a.otf" "$seeds/fonts/cff-b.otf" \
    "${small[@]:0:1}" >/dev/null
fi
pairs=$(/usr/bin/python3 fuzz/make_seeds.py "$seeds/pairs" "$seeds/fixtures" "$seeds/fonts" "$seeds/collections")
layouts=$(/usr/bin/python3 fuzz/make_layout_seeds.py "$seeds/layout" "$seeds/fixtures" "$seeds/fonts" \
  $([ -d /usr/share/fonts/truetype/noto ] && echo /usr/share/fonts/truetype/noto))
echo "seeds: $(ls "$seeds/fixtures" | wc -l) from the tests, $(ls "$seeds/fonts" | wc -l) real fonts," \
  "$(ls "$seeds/collections" | wc -l) collections; $pairs pairs of fonts and collections for make mode;" \
  "$layouts layout tables"

# The targets fuzz side by side, each in a process of its own, for the same
# time; each then reports what it reached.
# fuzz TARGET: fuzzes TARGET for the time given, its log in build-fuzz/ (run in
# the background, where the fuzzer takes the place of the subshell).
fuzz() {
  local target=$1 inputs
  case $target in
    # --share-glyphs reads the pairs of make mode (small real fonts with
    # their layout tables among them).
    make | share_glyphs) inputs=("$seeds/pairs") ;;
    layout) inputs=("$seeds/layout") ;;
    *) inputs=("$seeds/fixtures" "$seeds/collections") ;;
  esac
  exec ./build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="build-fuzz/findings-$target-" \
    "build-fuzz/corpus-$target" "${inputs[@]}" "fuzz/regressions/$target" >"build-fuzz/fuzz-$target.log" 2>&1
}
targets=(make split share_glyphs layout)
pids=()
# However this script ends, no fuzzer outlives it.
trap '[ "${#pids[@]}" -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true' EXIT
for target in "${targets[@]}"; do
  fuzz "$target" &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=build-fuzz/fuzz-$target.log
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
    checked=$(grep -o -E '[0-9]* (plans accepted, written|tables renumbered, read back) and checked' "$log" |
      tail -1 || true)
    echo "fuzz_$target: $runs executions in ${seconds} s, $edges edges covered${checked:+, $checked}, no finding"
  else
    echo "fuzz_$target: FINDING"
    tail -40 "$log"
    status=1
  fi
done
pids=()
exit $status
