#!/bin/bash
# Real fonts through both modes, checked by independent tools:
#   ots-sanitize (the OpenType sanitizer) accepts every file written;
#   FreeType opens every face and loads every glyph exactly as from the source;
#   fontTools finds every table byte-identical to its source (head but for
#   its checkSumAdjustment), and every split font carries its own checksums;
#   hb-shape (HarfBuzz) shapes a sample text with a member as with its source;
#   make, break, make again gives the same collection (byte for byte where
#   the sources lay their tables out in record order, as DejaVu does);
#   --list of a collection agrees with fontTools' reading of it.
# Each corpus is exactly the fonts that its Debian packages install (their
# file lists), whatever else lies in the same folders.
#
# usage: real_fonts.sh CORPUS QUORVANE FT_CHECK TESTS_DIR     (exit 77: skipped)
#   With QUORVANE_CHECKED set, a check that passed on the same bytes earlier
#   (in another build of the same run) is not repeated: tests/checked.sh.
#   CORPUS: dejavu | all (DejaVu, Liberation and Noto: some 300 fonts) | zenhei
#           | cjk (a collection of fonts with CFF outlines, joined again as .otc)
set -euo pipefail
# hb-shape reads the sample text in the locale's encoding.
export LC_ALL=C.UTF-8
corpus=$1
tool=$(realpath "$2")
ft_check=$3
compare="$4/compare_tables.py"
checksums="$4/font_checksums.py"
list_check="$4/list_check.py"
fonts=/usr/share/fonts/truetype
sample="Quorvane: Hamburgefonstiv 0123456789 ÀÉÎÕÜ ſß Ωμέγα Кириллица"
cjk_sample="永和九年，岁在癸丑 ひらがな カタカナ 한국어 0123"

source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
source "$(dirname "${BASH_SOURCE[0]}")/checked.sh"
for need in ots-sanitize hb-shape /usr/bin/python3; do
  command -v "$need" >/dev/null || skip "$need is not installed"
done
/usr/bin/python3 -c 'import fontTools' 2>/dev/null || skip "python3-fonttools is not installed"
[ -n "$ft_check" ] && [ -x "$ft_check" ] || skip "the FreeType checker was not built (libfreetype-dev)"

# installed PATTERN PACKAGE...: the files of the packages whose names match
# PATTERN, in the packages' order, each package's files sorted.
installed() {
  local pattern=$1 package
  shift
  for package in "$@"; do
    dpkg -L "$package" 2>/dev/null | grep -E "$pattern" | LC_ALL=C sort | while read -r file; do
      [ -f "$file" ] && [ ! -L "$file" ] && echo "$file"
    done
  done
}
case "$corpus" in
  dejavu) packages=(fonts-dejavu-core) pattern='\.ttf$' ;;
  all) packages=(fonts-dejavu-core fonts-liberation2 fonts-noto-core) pattern='\.ttf$' ;;
  zenhei) packages=(fonts-wqy-zenhei) pattern='wqy-zenhei\.ttc$' ;;
  cjk) packages=(fonts-noto-cjk) pattern='NotoSansCJK-Regular\.ttc$' ;;
  *) echo "unknown corpus $corpus"; exit 2 ;;
esac
mapfile -t sources < <(installed "$pattern" "${packages[@]}")
[ "${#sources[@]}" -gt 0 ] || skip "the fonts of corpus $corpus (${packages[*]}) are not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sanitizer's warnings (of the fonts as their makers wrote them: tags not
# in order, say) are shown only with a refusal.
sanitize() {
  for file in "$@"; do
    ots-sanitize "$file" "$work/sanitized" >"$work/ots.log" 2>&1 ||
      { cat "$work/ots.log"; echo "ots-sanitize refuses $file"; exit 1; }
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
    'ots-sanitize "$1" "$2.{}" {} >"$2.{}.log" 2>&1 && rm -f "$2.{}" "$2.{}.log" || { cat "$2.{}.log"; echo "ots-sanitize refuses member {} (from 0) of $1"; exit 255; }' \
    _ "$collection" "$work/sanitized"
}

same_faces() {  # FreeType sees the same faces and glyph outlines
  "$ft_check" "$1" >ft-left.txt
  shift
  "$ft_check" "$@" >ft-right.txt
  diff ft-left.txt ft-right.txt >/dev/null || { echo "FreeType sees other faces"; diff ft-left.txt ft-right.txt | head; exit 1; }
}

same_shaping() {  # same_shaping TEXT COLLECTION SOURCE...: HarfBuzz shapes TEXT with every member as with its source
  local text=$1 collection=$2
  shift 2
  local i=0
  for source in "$@"; do
    a=$(hb-shape --face-index="$i" "$collection" "$text")
    b=$(hb-shape "$source" "$text")
    [ "$a" = "$b" ] || { echo "member $((i + 1)) of $collection shapes differently from $source"; exit 1; }
    i=$((i + 1))
  done
}

# stored_once ORIGINAL NEW: every table that ORIGINAL stores once for several
# members is stored once in NEW too, and NEW is no larger than ORIGINAL but
# for the fill of its tables.
stored_once() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
def records(path):
    data = open(path, "rb").read()
    count = struct.unpack(">I", data[8:12])[0]
    found = {}
    for m in range(count):
        pos = struct.unpack(">I", data[12 + 4 * m:16 + 4 * m])[0]
        for r in range(struct.unpack(">H", data[pos + 4:pos + 6])[0]):
            tag, _, offset, length = struct.unpack(">4sIII", data[pos + 12 + 16 * r:pos + 28 + 16 * r])
            found[(m, r)] = (offset, length)
    return found, len(data)
old, old_size = records(sys.argv[1])
new, new_size = records(sys.argv[2])
groups = {}
for record, (offset, _) in old.items():
    groups.setdefault(offset, []).append(record)
for members in groups.values():
    if len({new[record][0] for record in members}) != 1:
        sys.exit(f"records {members} share data in {sys.argv[1]} but not in {sys.argv[2]}")
stored = len({offset for offset, _ in new.values()})
if new_size > old_size + 3 * stored:
    sys.exit(f"{sys.argv[2]}: {new_size} bytes, {sys.argv[1]}: {old_size}")
print(f"{len(groups)} tables stored once for {len(old)} records; {new_size} bytes against {old_size}")
PY
}

# split_gives COLLECTION FONT...: splitting COLLECTION (in a folder of its
# own) gives exactly these fonts, byte for byte (members with CFF outlines
# named .otf, the others .ttf).
split_gives() {
  local collection=$1 folder=${1%.*}-split i=0 number
  shift
  mkdir "$folder" && cp "$collection" "$folder/"
  (cd "$folder" && "$tool" "$collection" >/dev/null)
  for font in "$@"; do
    i=$((i + 1))
    number=$(printf %03d "$i")
    if [ "$(head -c 4 "$font" | tr -d '\0')" = OTTO ]; then
      cmp "$font" "$folder/${collection%.*}$number.otf"
    else
      cmp "$font" "$folder/${collection%.*}$number.ttf"
    fi
  done
}

# break_copy NAME: splits a copy of the corpus's collection, NAME.ttc;
# `members` receives the files written, in member order.
break_copy() {
  cp "${sources[0]}" "$1.ttc"
  "$tool" "$1.ttc" >break.log
  grep -q "^Ok.$" break.log
  mapfile -t members < <(ls "$1"[0-9][0-9][0-9].[ot]tf | LC_ALL=C sort)
  checked /usr/bin/python3 "$checksums" "${members[@]}"
}

# listed_as_fonttools_reads COLLECTION: --list of COLLECTION agrees with
# fontTools' reading of it, member by member and record by record.
listed_as_fonttools_reads() {
  "$tool" --list "$1" | tail -n +3 >listing.txt
  checked /usr/bin/python3 "$list_check" "$1" listing.txt
}

if [ "$corpus" = cjk ]; then
  echo "== break a collection of fonts with CFF outlines"
  break_copy cjk
  echo "== join its ${#members[@]} members into an OpenType collection"
  "$tool" joined.otc "${members[@]}" >make.log
  grep -q "^joined.otc:	Ok.$" make.log
  stored_once cjk.ttc joined.otc
  checked sanitize_members joined.otc "${#members[@]}"
  checked "$compare" joined.otc -- "${members[@]}"
  checked same_faces joined.otc "${members[@]}"
  checked same_shaping "$cjk_sample" joined.otc "${members[@]}"
  echo "== split the new collection: the members that went in"
  split_gives joined.otc "${members[@]}"
  echo "== the listing of the original and the new collection, as fontTools reads them"
  listed_as_fonttools_reads cjk.ttc
  listed_as_fonttools_reads joined.otc
  echo "== the members joined with the CFF table of the first forced on all (--share CFF=1)"
  "$tool" --share CFF=1 forced.otc "${members[@]}" >forced.log
  grep -q "^forced.otc:	Ok.$" forced.log
  stored_once cjk.ttc forced.otc
  checked sanitize_members forced.otc "${#members[@]}"
  checked "$compare" forced.otc -- "${members[@]}"
  checked same_faces forced.otc "${members[@]}"
  listed_as_fonttools_reads forced.otc
  echo "== collections as inputs: Sans and Serif CJK joined into one .otc"
  mapfile -t both < <(installed 'Noto(Sans|Serif)CJK-Regular\.ttc$' fonts-noto-cjk)
  [ "${#both[@]}" = 2 ] || skip "fonts-noto-cjk holds no Serif CJK collection"
  "$tool" both.otc "${both[@]}" >both.log
  grep -q "^both.otc:	Ok.$" both.log
  [ "$(grep -c '\.ttc#[0-9]*:	' both.log)" = "$("$tool" --list both.otc | grep -c '^Font #')" ]
  checked "$compare" both.otc -- "${both[@]}"
  listed_as_fonttools_reads both.otc
  [ "$(stat -c %s both.otc)" -le $(($(stat -c %s "${both[0]}") + $(stat -c %s "${both[1]}"))) ] ||
    { echo "both.otc is larger than its two inputs together"; exit 1; }
  echo "== a mixed OpenType collection: two DejaVu fonts and two CJK members"
  mapfile -t dejavu < <(installed 'DejaVuSans(-Bold)?\.ttf$' fonts-dejavu-core)
  [ "${#dejavu[@]}" = 2 ] || skip "fonts-dejavu-core is not installed"
  mixed=("${dejavu[0]}" "${members[0]}" "${dejavu[1]}" "${members[1]}")
  "$tool" mixed.otc "${mixed[@]}" >mixed.log
  grep -q "^mixed.otc:	Ok.$" mixed.log
  checked sanitize_members mixed.otc 4
  checked "$compare" mixed.otc -- "${mixed[@]}"
  checked same_faces mixed.otc "${mixed[@]}"
  checked same_shaping "$sample $cjk_sample" mixed.otc "${mixed[@]}"
  split_gives mixed.otc "${mixed[@]}"
  echo "cjk: ${#members[@]} members and a mixed collection, all checks passed$(checked_note)"
  exit 0
fi

if [ "$corpus" = zenhei ]; then
  echo "== break a real collection"
  break_copy zenhei
  checked sanitize "${members[@]}"
  checked "$compare" "${members[@]}" -- zenhei.ttc
  checked same_faces zenhei.ttc "${members[@]}"
  listed_as_fonttools_reads zenhei.ttc
  echo "== join the members again"
  "$tool" again.ttc "${members[@]}" >/dev/null
  checked sanitize again.ttc
  checked "$compare" again.ttc -- zenhei.ttc
  checked same_faces again.ttc "${members[@]}"
  checked same_shaping "$sample" again.ttc "${members[@]}"
  echo "zenhei: ${#members[@]} members, all checks passed$(checked_note)"
  exit 0
fi

echo "== make a collection of ${#sources[@]} fonts"
"$tool" fonts.ttc "${sources[@]}" >make.log
grep -q "^fonts.ttc:	Ok.$" make.log
if [ "$corpus" = all ]; then checked sanitize_members fonts.ttc "${#sources[@]}"; else checked sanitize fonts.ttc; fi
checked "$compare" fonts.ttc -- "${sources[@]}"
checked same_faces fonts.ttc "${sources[@]}"
checked same_shaping "$sample" fonts.ttc "${sources[@]}"

echo "== break it"
"$tool" fonts.ttc >break.log
grep -q "^Ok.$" break.log
members=(fonts[0-9][0-9][0-9].ttf)
[ "${#members[@]}" -eq "${#sources[@]}" ]
checked /usr/bin/python3 "$checksums" "${members[@]}"
checked sanitize "${members[@]}"
checked "$compare" "${members[@]}" -- "${sources[@]}"
checked same_faces fonts.ttc "${members[@]}"

echo "== make again from the members: the same collection"
"$tool" again.ttc "${members[@]}" >/dev/null
# A member whose maker laid its tables out in another order than its records
# comes back with its tables in record order, and so with another
# checkSumAdjustment: the same collection but for those four bytes.
checked "$compare" again.ttc -- fonts.ttc
stored_once fonts.ttc again.ttc
[ "$(stat -c %s again.ttc)" = "$(stat -c %s fonts.ttc)" ]
if [ "$corpus" = dejavu ]; then cmp fonts.ttc again.ttc; fi
echo "$corpus: ${#sources[@]} fonts, all checks passed$(checked_note)"
