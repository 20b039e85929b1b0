#!/bin/bash
# Real fonts through both modes, checked by independent tools:
#   ots-sanitize (the OpenType sanitizer) accepts every file written;
#   FreeType opens every face and loads every glyph exactly as from the source;
#   fontTools finds every table byte-identical to its source;
#   hb-shape (HarfBuzz) shapes a sample text with a member as with its source;
#   make, break, make again gives the same collection byte for byte.
#
# usage: real_fonts.sh CORPUS QUORVANE FT_CHECK TESTS_DIR     (exit 77: skipped)
#   CORPUS: dejavu | all (DejaVu, Liberation and Noto: some 300 fonts) | zenhei
set -euo pipefail
# hb-shape reads the sample text in the locale's encoding.
export LC_ALL=C.UTF-8
corpus=$1
tool=$(realpath "$2")
ft_check=$3
compare="$4/compare_tables.py"
fonts=/usr/share/fonts/truetype
sample="Quorvane: Hamburgefonstiv 0123456789 ÀÉÎÕÜ ſß Ωμέγα Кириллица"

source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
for need in ots-sanitize hb-shape /usr/bin/python3; do
  command -v "$need" >/dev/null || skip "$need is not installed"
done
/usr/bin/python3 -c 'import fontTools' 2>/dev/null || skip "python3-fonttools is not installed"
[ -n "$ft_check" ] && [ -x "$ft_check" ] || skip "the FreeType checker was not built (libfreetype-dev)"

case "$corpus" in
  dejavu) sources=("$fonts"/dejavu/*.ttf) ;;
  all) sources=("$fonts"/dejavu/*.ttf "$fonts"/liberation2/*.ttf "$fonts"/noto/*.ttf) ;;
  zenhei) sources=("$fonts"/wqy/wqy-zenhei.ttc) ;;
  *) echo "unknown corpus $corpus"; exit 2 ;;
esac
[ -f "${sources[0]}" ] || skip "the fonts of corpus $corpus are not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sanitize() {
  for file in "$@"; do
    ots-sanitize "$file" "$work/sanitized" >/dev/null || { echo "ots-sanitize refuses $file"; exit 1; }
  done
}

# ots-sanitize 8.2 parses a later member's vmtx with the glyph count of an
# earlier member when it is given a whole collection (DejaVuSans followed by
# NotoSansMongolian fails, either font alone or in the other order passes), so
# a large mixed collection is checked member by member: ots-sanitize FILE
# OUTPUT INDEX sanitizes one member as it stands in the collection.
sanitize_members() {
  local collection=$1 count=$2
  seq 0 $((count - 1)) | xargs -P "$(nproc)" -I{} sh -c \
    'ots-sanitize "$1" "$2.{}" {} >/dev/null && rm -f "$2.{}" || { echo "ots-sanitize refuses member {} (from 0) of $1"; exit 255; }' \
    _ "$collection" "$work/sanitized"
}

same_faces() {  # FreeType sees the same faces and glyph outlines
  "$ft_check" "$1" >ft-left.txt
  shift
  "$ft_check" "$@" >ft-right.txt
  diff ft-left.txt ft-right.txt >/dev/null || { echo "FreeType sees other faces"; diff ft-left.txt ft-right.txt | head; exit 1; }
}

same_shaping() {  # HarfBuzz shapes every member like its source
  local collection=$1
  shift
  local i=0
  for source in "$@"; do
    a=$(hb-shape --face-index="$i" "$collection" "$sample")
    b=$(hb-shape "$source" "$sample")
    [ "$a" = "$b" ] || { echo "member $((i + 1)) of $collection shapes differently from $source"; exit 1; }
    i=$((i + 1))
  done
}

if [ "$corpus" = zenhei ]; then
  echo "== break a real collection"
  cp "${sources[0]}" zenhei.ttc
  "$tool" zenhei.ttc >break.log
  grep -q "^Ok.$" break.log
  members=(zenhei[0-9][0-9][0-9].ttf)
  sanitize "${members[@]}"
  "$compare" "${members[@]}" -- zenhei.ttc
  same_faces zenhei.ttc "${members[@]}"
  echo "== join the members again"
  "$tool" again.ttc "${members[@]}" >/dev/null
  sanitize again.ttc
  "$compare" again.ttc -- zenhei.ttc
  same_faces again.ttc "${members[@]}"
  same_shaping again.ttc "${members[@]}"
  echo "zenhei: ${#members[@]} members, all checks passed"
  exit 0
fi

echo "== make a collection of ${#sources[@]} fonts"
"$tool" fonts.ttc "${sources[@]}" >make.log
grep -q "^fonts.ttc:	Ok.$" make.log
if [ "$corpus" = all ]; then sanitize_members fonts.ttc "${#sources[@]}"; else sanitize fonts.ttc; fi
"$compare" fonts.ttc -- "${sources[@]}"
same_faces fonts.ttc "${sources[@]}"
same_shaping fonts.ttc "${sources[@]}"

echo "== break it"
"$tool" fonts.ttc >break.log
grep -q "^Ok.$" break.log
members=(fonts[0-9][0-9][0-9].ttf)
[ "${#members[@]}" -eq "${#sources[@]}" ]
sanitize "${members[@]}"
"$compare" "${members[@]}" -- "${sources[@]}"
same_faces fonts.ttc "${members[@]}"

echo "== make again from the members: the same collection"
"$tool" again.ttc "${members[@]}" >/dev/null
cmp fonts.ttc again.ttc
echo "$corpus: ${#sources[@]} fonts, all checks passed"
