#!/bin/bash
# The release is the same bytes every time: packaging/release.sh run again
# on the same commit, in another folder (a clone), under umask 077 and with
# a caller's environment full of compiler, linker, CMake, pip and archiver
# settings (LDFLAGS=-Wl,-rpath,/tmp/evil among them), gives the same files
# as DIST_DIR, byte for byte, every one (tarballs, zip, .debs, wheels,
# checksums). Then the same clone packs again under umask 000 and 002 (its
# programs already built: only the packing runs again) and gives the same
# bytes once more.
#
# usage: tests/reproducible.sh DIST_DIR   (DIST_DIR: this checkout's dist/,
#                                          made by packaging/release.sh under umask 022)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/checks.sh
dist=$(realpath "$1")
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  { echo "reproducible: the checkout has changes the commit has not: commit them first"; exit 1; }
work=$(mktemp -d /var/tmp/quorvane-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT

# same FOLDER: FOLDER holds the files of DIST_DIR, each the same bytes.
same() {
  local differ=0 file
  if [ "$(ls "$1")" != "$(ls "$dist")" ]; then
    diff <(ls "$dist") <(ls "$1") || true
    return 1
  fi
  for file in "$dist"/*; do
    if ! cmp -s "$file" "$1/$(basename "$file")"; then
      echo "differs: $(basename "$file")"
      differ=1
    fi
  done
  [ "$differ" = 0 ]
}

# A caller's environment that must change nothing.
hostile=(CFLAGS="-O0 -DQUORVANE_EVIL" CXXFLAGS="-O0 -g -DQUORVANE_EVIL" CPPFLAGS=-DQUORVANE_EVIL
  LDFLAGS=-Wl,-rpath,/tmp/evil LD_RUN_PATH=/tmp/evil LIBRARY_PATH=/tmp/evil CPATH=/tmp/evil
  CC=false CXX=false CMAKE_BUILD_TYPE=Debug CMAKE_GENERATOR=Bogus CMAKE_TOOLCHAIN_FILE=/tmp/evil.cmake
  CMAKE_CXX_COMPILER_LAUNCHER=false PIP_CONFIG_FILE=/tmp/evil.conf PIP_NO_INDEX=0 PYTHONPATH=/tmp/evil
  SOURCE_DATE_EPOCH=1 TAR_OPTIONS=--owner=1234 GZIP=-1 ZIPOPT=-0 TZ=Pacific/Kiritimati LC_ALL=C)

git clone -q "$(pwd)" "$work/clone"
echo "== the release again, in $work/clone, under umask 077, with ${#hostile[@]} settings of a caller"
start=$(date +%s)
(umask 077 && cd "$work/clone" && env "${hostile[@]}" bash packaging/release.sh >"$work/release-077.log" 2>&1) ||
  { tail -n 30 "$work/release-077.log"; echo "reproducible: the second release failed"; exit 1; }
echo "(built in $(($(date +%s) - start)) s)"
check "another folder, umask 077, the caller's flags: the same bytes" same "$work/clone/dist"
for mask in 000 002; do
  start=$(date +%s)
  (umask "$mask" && cd "$work/clone" && env "${hostile[@]}" bash packaging/release.sh >"$work/release-$mask.log" 2>&1) ||
    { tail -n 30 "$work/release-$mask.log"; echo "reproducible: the release under umask $mask failed"; exit 1; }
  echo "(packed again in $(($(date +%s) - start)) s)"
  check "packed again under umask $mask: the same bytes" same "$work/clone/dist"
done
echo "reproducible: $passed passed, $failed failed"
[ "$failed" = 0 ]
