#!/bin/bash
# Real fonts through both modes, checked by independent tools: the OpenType
# sanitizer accepts every file written and fontTools finds every table
# byte-identical to its source.
#
# usage: real_fonts.sh QUORVANE TESTS_DIR      (exit 77: skipped)
set -euo pipefail
tool=$(realpath "$1")
compare="$2/compare_tables.py"
dejavu=/usr/share/fonts/truetype/dejavu
zenhei=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc

for need in ots-sanitize /usr/bin/python3; do
  command -v "$need" >/dev/null || { echo "skipped: $need is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import fontTools' 2>/dev/null || { echo "skipped: python3-fonttools is not installed"; exit 77; }
ls "$dejavu"/*.ttf >/dev/null 2>&1 || { echo "skipped: fonts-dejavu-core is not installed"; exit 77; }
[ -f "$zenhei" ] || { echo "skipped: fonts-wqy-zenhei is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sanitize() {
  for file in "$@"; do
    ots-sanitize "$file" >/dev/null || { echo "ots-sanitize refuses $file"; exit 1; }
  done
}

echo "== DejaVu: make"
sources=("$dejavu"/*.ttf)
"$tool" dejavu.ttc "${sources[@]}" >make.log
grep -q "^dejavu.ttc:	Ok.$" make.log
sanitize dejavu.ttc
"$compare" dejavu.ttc -- "${sources[@]}"

echo "== DejaVu: break"
"$tool" dejavu.ttc >break.log
grep -q "^Ok.$" break.log
members=(dejavu[0-9][0-9][0-9].ttf)
[ "${#members[@]}" -eq "${#sources[@]}" ]
sanitize "${members[@]}"
"$compare" "${members[@]}" -- "${sources[@]}"

echo "== DejaVu: make again from the members gives the same collection"
"$tool" again.ttc "${members[@]}" >/dev/null
cmp dejavu.ttc again.ttc

echo "== WenQuanYi Zen Hei: break a real collection"
cp "$zenhei" zenhei.ttc
"$tool" zenhei.ttc >zen.log
grep -q "^Ok.$" zen.log
zen=(zenhei[0-9][0-9][0-9].ttf)
sanitize "${zen[@]}"
"$compare" "${zen[@]}" -- zenhei.ttc

echo "== WenQuanYi Zen Hei: join the members again"
"$tool" zen-again.ttc "${zen[@]}" >/dev/null
sanitize zen-again.ttc
"$compare" zen-again.ttc -- zenhei.ttc
echo "real fonts: all checks passed"
