#!/bin/bash
# The ARM64 programs at work, on this x86_64 machine under qemu-aarch64-static:
#   1. the test suite, built for ARM64 (where char is unsigned) with Debian's
#      cross compiler and run under emulation;
#   2. the static programs of the ARM64 release tarball through the real-font
#      tests (validated by this machine's readers: the OpenType sanitizer,
#      FreeType, fontTools, HarfBuzz);
#   3. the same joins and splits of real fonts with the static programs of
#      both Linux tarballs: the same bytes and the same reports.
#
# usage: tests/arm64.sh DIST_DIR FT_CHECK     (as root; exit 77: skipped)
#   DIST_DIR: packaging/release.sh's dist/; FT_CHECK: the FreeType checker of
#   the x86_64 test build (build/tests/ft_check)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/skip.sh
dist=$(realpath "$1")
ft_check=$(realpath "$2")
version=$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
jobs=$(nproc)
[ "$(id -u)" = 0 ] || skip "running ARM64 programs needs root (binfmt_misc)"
missing=()
for package in g++-aarch64-linux-gnu qemu-user-static libgtest-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

source tests/qemu_aarch64.sh
work=$(mktemp -d)
trap 'restore_qemu_aarch64; rm -rf "$work"' EXIT
use_qemu_aarch64

echo "== the test suite for ARM64, under emulation"
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON >/dev/null
cmake --build build-aarch64 -j"$jobs" >/dev/null
[ "$(file -b build-aarch64/quorvane | cut -d, -f2)" = " ARM aarch64" ] ||
  { echo "arm64: the test build is not for ARM64"; exit 1; }
# Left out here, each run by the x86_64 stages, for what emulation cannot
# give them as designed:
#   an address-space limit is not the emulated program's: qemu-user maps the
#     program's memory itself and does not hold it to the limit, so the
#     program never runs out (it ran to "Ok." here);
#   the real-font tests need the FreeType checker for ARM64: step 2 runs them
#     on the ARM64 programs with this machine's;
#   the counts of system calls: strace would count the emulator's calls;
#   a launcher ended while it pipes the names: the test lowers the stack
#     limit so that the names go through the pipe, but qemu-user gives the
#     emulated program an argument space of its own, so they fit the command
#     line and there is nothing to cut;
#   a tool beside the launcher in a folder its group may write to, expected
#     to run from the descriptor checked: qemu-user has no execveat, so the
#     launcher refuses it there, as it must where it can start only a path.
excluded='^(Limits\.MemoryLimits|SystemCalls\..*|real_fonts_.*|Launcher\.EndedWhileHandingTheNamesOver|LauncherTrust\.ToolBesideTheLauncherInASharedFolder)$'
echo "left out under emulation (see tests/arm64.sh): $excluded"
ctest --test-dir build-aarch64 --output-on-failure -j"$jobs" -E "$excluded"

echo "== the ARM64 release programs through the real-font tests"
for arch in x86_64 aarch64; do
  mkdir "$work/$arch"
  # The archive's one folder, quorvane-VERSION-linux-ARCH, unpacked as $work/ARCH.
  tar -xzf "$dist/quorvane-$version-linux-$arch.tar.gz" -C "$work/$arch" --strip-components=1
done
[ "$(file -b "$work/aarch64/quorvane" | cut -d, -f2)" = " ARM aarch64" ] ||
  { echo "arm64: the tarball's program is not for ARM64"; exit 1; }
# In a root that holds nothing else (no C library, no /etc, no /proc): the
# kernel starts them through qemu, which it opened when the entry was made.
alone=$work/alone
mkdir "$alone"
cp "$work/aarch64/quorvane" "$work/aarch64/allquorvane" "$alone/"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$alone/a.ttf"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$alone/b.ttf"
chroot "$alone" /allquorvane >"$work/alone.log"
chroot "$alone" /quorvane fonts.ttc >>"$work/alone.log"
cmp "$alone/a.ttf" "$alone/fonts001.ttf"
cmp "$alone/b.ttf" "$alone/fonts002.ttf"
echo "-- the programs work in an empty root"
for corpus in dejavu all zenhei cjk; do
  echo "-- real fonts: $corpus"
  bash tests/real_fonts.sh "$corpus" "$work/aarch64/quorvane" "$ft_check" "$PWD/tests"
done

echo "== the same bytes as the x86_64 programs"
# The fonts of the packages the real-font tests use, and Noto Sans CJK.
fonts=$work/fonts.txt
dpkg -L fonts-dejavu-core fonts-liberation2 fonts-noto-core | grep -E '\.ttf$' | LC_ALL=C sort >"$fonts"
[ -s "$fonts" ] || { echo "arm64: no fonts"; exit 1; }
cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
[ -e "$cjk" ] || { echo "arm64: $cjk is missing (fonts-noto-cjk)"; exit 1; }
for arch in x86_64 aarch64; do
  tool=$work/$arch/quorvane
  run=$work/run-$arch
  mkdir -p "$run/join" "$run/cjk" "$run/folder"
  (
    cd "$run/join"
    "$tool" --no-sync --fonts-from "$fonts" all.ttc >report.txt
    "$tool" --no-sync all.ttc >>report.txt
    "$tool" --list --json all.ttc >list.json
    cd "$run/cjk"
    cp "$cjk" cjk.ttc
    "$tool" --no-sync cjk.ttc >report.txt
    "$tool" --no-sync again.otc cjk[0-9][0-9][0-9].otf >>report.txt
    "$tool" --no-sync --share CFF=1 forced.otc cjk[0-9][0-9][0-9].otf >>report.txt
    cd "$run/folder"
    cp /usr/share/fonts/truetype/dejavu/*.ttf .
    PATH="$work/$arch:/usr/bin:/bin" allquorvane >report.txt
  )
done
if diff -r "$work/run-x86_64" "$work/run-aarch64" >"$work/diff.txt"; then
  echo "arm64: $(find "$work/run-aarch64" -type f | wc -l) files, the same bytes on both"
else
  head -n 20 "$work/diff.txt"
  echo "arm64: the ARM64 programs wrote other bytes than the x86_64 ones"
  exit 1
fi
echo "arm64: all passed"
