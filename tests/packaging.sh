#!/bin/bash
# usage: packaging.sh pages|package SOURCE_DIR BUILD_DIR      (exit 77: skipped)
#   pages:   the manual pages render with man and groff without a warning
#   package: cmake --install puts programs, pages and the licence in place,
#            cpack -G DEB makes a package (the licence as Debian keeps it,
#            /usr/share/doc/quorvane/copyright), and the tool installed from it
#            (dpkg -x into a scratch root) makes and breaks a collection, and
#            the installed launcher, run from PATH in a font folder, joins it
set -euo pipefail
what=$1
source_dir=$(realpath "$2")
build_dir=$(realpath "$3")
source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$what" = pages ]; then
  command -v man >/dev/null && command -v groff >/dev/null || skip "man or groff missing"
  for page in "$source_dir"/docs/*.1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null; groff -ww -z -man "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$page:"; echo "$warnings"; exit 1; }
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page")
    grep -q "EXIT STATUS" <<<"$rendered" || { echo "$page does not render"; exit 1; }
  done
  echo "manual pages render without warnings"
  exit 0
fi

command -v dpkg-deb >/dev/null || skip "dpkg-deb missing"

# A font of one 4-byte table, byte by byte.
printf '\x00\x01\x00\x00\x00\x01\x00\x10\x00\x00\x00\x00head\x01\x02\x03\x04\x00\x00\x00\x1c\x00\x00\x00\x04\x01\x02\x03\x04' >"$work/a.ttf"

echo "== cmake --install"
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
for file in bin/quorvane bin/allquorvane share/man/man1/quorvane.1 share/man/man1/allquorvane.1 \
  share/doc/quorvane/copyright; do
  [ -e "$work/prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

echo "== cpack -G DEB"
(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)
[ "$(dpkg-deb --field "$deb" Package)" = quorvane ] || { echo "the package is not named quorvane"; exit 1; }
dpkg -x "$deb" "$work/root"
for file in usr/bin/quorvane usr/bin/allquorvane usr/share/man/man1/quorvane.1 usr/share/man/man1/allquorvane.1 \
  usr/share/doc/quorvane/copyright; do
  [ -e "$work/root/$file" ] || { echo "not in the package: $file"; exit 1; }
done
cmp "$source_dir/LICENSE" "$work/root/usr/share/doc/quorvane/copyright"

echo "== the packaged tool at work"
cd "$work"
"$work/root/usr/bin/quorvane" c.ttc a.ttf a.ttf >make.log
grep -q "^c.ttc:	Ok.$" make.log
"$work/root/usr/bin/quorvane" c.ttc >break.log
grep -q "^Ok.$" break.log
cmp a.ttf c001.ttf
cmp a.ttf c002.ttf

echo "== the installed launcher in a font folder that holds no tool"
# As the manual page shows it: cd to the fonts, run allquorvane from PATH.
mkdir "$work/fonts"
cp a.ttf "$work/fonts/a.ttf"
cp a.ttf "$work/fonts/b.ttf"
(cd "$work/fonts" && PATH="$work/prefix/bin:/usr/bin:/bin" allquorvane >launch.log)
grep -q "^fonts.ttc:	Ok.$" "$work/fonts/launch.log"
(cd "$work/fonts" && PATH="$work/root/usr/bin:/usr/bin:/bin" allquorvane >launch.log)
grep -q "^fonts.ttc:	Ok.$" "$work/fonts/launch.log"
echo "install and package: all checks passed"
