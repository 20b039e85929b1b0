#!/bin/bash
# The layout renumbering on every TrueType font installed: each font's
# GSUB, GPOS, GDEF, BASE, MATH and JSTF renumbered by a shuffle of its
# glyphs (layout_rewrite, which also reads each rewritten table back), then
# both fonts read by fontTools and compared once mapped (layout_canon.py),
# and no new complaint from ots-sanitize.
#
# usage: layout_fonts.sh LAYOUT_REWRITE TESTS_DIR [FONT...]   (exit 77: skipped)
set -euo pipefail
export LC_ALL=C.UTF-8
rewrite=$(realpath "$1")
tests=$(realpath "$2")
shift 2
source "$tests/skip.sh"
command -v ots-sanitize >/dev/null || skip "ots-sanitize is not installed"
/usr/bin/python3 -c 'import fontTools' 2>/dev/null || skip "python3-fonttools is not installed"
if [ $# -eq 0 ]; then
  mapfile -t fonts < <(find /usr/share/fonts/truetype -name '*.ttf' | sort)
  set -- "${fonts[@]}"
fi
[ $# -gt 0 ] || skip "no TrueType font is installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# said FONT: what ots-sanitize says of it, sorted.
said() {
  ots-sanitize "$1" /dev/null 2>&1 | grep -v 'sanitized successfully' | sort || true
}
# check FONT N: one font, into its own folder.
check() {
  local font=$1 dir=$work/$2
  mkdir "$dir"
  if ! "$rewrite" "$font" "$dir/out.ttf" shuffle:$2 >"$dir/map.json" 2>"$dir/log"; then
    echo "$font: $(grep -v ' -> ' "$dir/log" | head -1)"
    return 1
  fi
  /usr/bin/python3 - "$font" "$dir" <<'PY'
import json, sys
font, dir = sys.argv[1], sys.argv[2]
with open(dir + "/map.json") as f:
    to_set = json.load(f)
with open(dir + "/cases.json", "w") as f:
    json.dump([{"name": font, "tags": ["GSUB", "GPOS", "GDEF", "BASE", "MATH", "JSTF"],
                "input": font, "output": dir + "/out.ttf", "to_set": to_set}], f)
PY
  # The checks below depend only on these bytes: where QUORVANE_CHECKED
  # names a folder, a pass is kept there and a later build whose rewrite
  # gives the same bytes does not repeat them (as tests/checked.sh does).
  local key=""
  if [ -n "${QUORVANE_CHECKED:-}" ]; then
    key=$QUORVANE_CHECKED/layout-$(cat "$tests/layout_fonts.sh" "$tests/layout_canon.py" "$font" \
      "$dir/out.ttf" "$dir/map.json" | sha256sum | cut -c1-64)
    [ -e "$key" ] && return 0
  fi
  local verdict before after
  if ! verdict=$(/usr/bin/python3 "$tests/layout_canon.py" "$dir/cases.json" 2>&1); then
    echo "$font: ${verdict:-layout_canon.py failed}"
    return 1
  fi
  before=$(said "$font")
  after=$(said "$dir/out.ttf")
  if [ "$before" != "$after" ]; then
    echo "$font: ots-sanitize says otherwise: $after"
    return 1
  fi
  [ -z "$key" ] || : >"$key"
}
export -f said check
export rewrite tests work
printf '%s\n' "$@" | nl -w1 -s' ' |
  xargs -P "$(nproc)" -L1 bash -c 'check "$1" "$0"' >"$work/failures" || true
if [ -s "$work/failures" ]; then
  cat "$work/failures"
  exit 1
fi
echo "$# fonts: every layout table renumbered reads back as the font's," \
  "nothing new from ots-sanitize"
