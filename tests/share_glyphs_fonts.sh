#!/bin/bash
# --share-glyphs on real families as Debian ships them, layout tables and
# all, every member checked against its font by glyph_fidelity.py; the
# sizes of the collection with shared glyphs and of plain make's are
# printed.
#
# usage: share_glyphs_fonts.sh QUORVANE GLYPH_MAP TESTS_DIR [FAMILY...]   (exit 77: skipped)
set -euo pipefail
export LC_ALL=C.UTF-8
tool=$(realpath "$1")
glyph_map=$(realpath "$2")
tests=$3
shift 3
source "$tests/skip.sh"
for need in ots-sanitize hb-shape /usr/bin/python3; do
  command -v "$need" >/dev/null || skip "$need is not installed"
done
/usr/bin/python3 -c 'import fontTools, freetype' 2>/dev/null ||
  skip "python3-fonttools or python3-freetype is not installed"

fonts=/usr/share/fonts/truetype
declare -A families=(
  [vlgothic]="$fonts/vlgothic/VL-Gothic-Regular.ttf $fonts/vlgothic/VL-PGothic-Regular.ttf"
  [migmix]="$fonts/migmix/migmix-1m-regular.ttf $fonts/migmix/migmix-2m-regular.ttf $fonts/migmix/migmix-1p-regular.ttf $fonts/migmix/migmix-2p-regular.ttf"
  [hack]="$fonts/hack/Hack-Regular.ttf $fonts/hack/Hack-Bold.ttf $fonts/hack/Hack-Italic.ttf $fonts/hack/Hack-BoldItalic.ttf"
  [liberation]="$fonts/liberation2/LiberationSans-Regular.ttf $fonts/liberation2/LiberationSans-Bold.ttf $fonts/liberation2/LiberationSans-Italic.ttf $fonts/liberation2/LiberationSans-BoldItalic.ttf"
  [dejavu]="$fonts/dejavu/DejaVuSans.ttf $fonts/dejavu/DejaVuSans-Bold.ttf $fonts/dejavu/DejaVuSans-Oblique.ttf $fonts/dejavu/DejaVuSans-BoldOblique.ttf $fonts/dejavu/DejaVuSans-ExtraLight.ttf $fonts/dejavu/DejaVuSansCondensed.ttf $fonts/dejavu/DejaVuSansCondensed-Bold.ttf $fonts/dejavu/DejaVuSansCondensed-Oblique.ttf $fonts/dejavu/DejaVuSansCondensed-BoldOblique.ttf"
  [firacode]="$fonts/firacode/FiraCode-Light.ttf $fonts/firacode/FiraCode-Regular.ttf $fonts/firacode/FiraCode-Medium.ttf $fonts/firacode/FiraCode-SemiBold.ttf $fonts/firacode/FiraCode-Bold.ttf"
  [monoid]="$fonts/monoid/Monoid-Regular.ttf $fonts/monoid/Monoid-Bold.ttf $fonts/monoid/Monoid-Italic.ttf $fonts/monoid/Monoid-Retina.ttf $fonts/monoid/Monoisome-Regular.ttf"
)
[ $# -gt 0 ] || set -- vlgothic migmix hack liberation dejavu firacode monoid

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for family in "$@"; do
  read -r -a paths <<<"${families[$family]}"
  for path in "${paths[@]}"; do
    [ -f "$path" ] || skip "$path is not installed (family $family)"
  done
  mkdir -p "$work/$family"
  echo "== $family"
  /usr/bin/python3 "$tests/glyph_fidelity.py" "$tool" "$glyph_map" "$work/$family" "${paths[@]}"
done
