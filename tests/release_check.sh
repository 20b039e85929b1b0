#!/bin/bash
# Checks every artefact that packaging/release.sh put in dist/: each archive
# holds its programs, the README, the licence (naming the runtimes its
# programs carry), the manual pages and every page the README links to (the
# links resolve inside it); the Linux programs are static and stripped, the
# Debian package declares only the C library, the Windows programs need no
# DLL beyond the system's, the macOS programs are universal, stripped, free
# of build paths and signed page for page; every wheel carries the same
# Python layer with its platform's programs and the tags that say so, and
# the x86_64 wheel installs in a fresh environment and passes the Python
# tests. (The ARM64 programs run in tests/arm64.sh.)
#
# usage: tests/release_check.sh DIST_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dist=$(realpath "$1")
version=$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source tests/checks.sh
for need in file readelf unzip llvm-objdump-14 llvm-lipo-14 x86_64-w64-mingw32-objdump dpkg-deb; do
  command -v "$need" >/dev/null || { echo "release check: $need is missing"; exit 1; }
done

linux_tag() { echo "manylinux_2_17_$1.manylinux2014_$1.musllinux_1_1_$1"; }
wheels=()
for tag in "$(linux_tag x86_64)" "$(linux_tag aarch64)" win_amd64 macosx_11_0_universal2; do
  wheels+=("quorvane-$version-py3-none-$tag.whl")
done
expected=$(printf '%s\n' SHA256SUMS "quorvane-$version-linux-x86_64.tar.gz" "quorvane-$version-linux-aarch64.tar.gz" \
  "quorvane_${version}_amd64.deb" "quorvane-$version-win64.zip" "quorvane-$version-macos-universal.tar.gz" \
  "${wheels[@]}" | LC_ALL=C sort)
check "dist/ holds every artefact and nothing else" [ "$(ls "$dist" | LC_ALL=C sort)" = "$expected" ]
check "SHA256SUMS matches every artefact" sh -c "cd '$dist' && sha256sum --quiet -c SHA256SUMS"

# files FOLDER: every file under FOLDER, by its path inside, in byte order.
files() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
# carries FOLDER PROGRAM...: FOLDER holds exactly these programs and the pages.
carries() {
  local folder=$1 licence=LICENSE
  shift
  [ "$1" = quorvane.exe ] && licence=LICENSE.txt
  [ "$(files "$folder")" = "$(printf '%s\n' "$@" "$licence" README.md bench/README.md docs/*.md docs/*.1 |
    LC_ALL=C sort)" ]
}
executable() { [ -x "$1" ]; }
described() { file -b "$1" | grep -q -- "$2"; }
static_elf() {  # no interpreter to load and no library to find
  ! readelf -lW "$1" | grep -q INTERP && readelf -dW "$1" | grep -q 'no dynamic section'
}

echo "== Linux tarballs"
for arch in x86_64 aarch64; do
  # The oldest kernel that Debian 12's C library supports on each processor.
  machine=x86-64 kernel=3.2.0
  [ "$arch" = aarch64 ] && machine="ARM aarch64" kernel=3.7.0
  folder=$work/linux-$arch
  mkdir "$folder"
  tar -xzf "$dist/quorvane-$version-linux-$arch.tar.gz" -C "$folder"
  check "linux $arch: the programs, licence, README, manual pages and linked pages" \
    carries "$folder" quorvane allquorvane
  check "linux $arch: every relative link resolves inside the archive" python3 tests/check_links.py "$folder"
  check "linux $arch: the licence names the C library compiled in" grep -q "GNU C Library" "$folder/LICENSE"
  for program in quorvane allquorvane; do
    check "linux $arch: $program is for $machine" described "$folder/$program" "$machine"
    check "linux $arch: $program is statically linked" static_elf "$folder/$program"
    check "linux $arch: $program is stripped" described "$folder/$program" ", stripped"
    check "linux $arch: $program runs on Linux $kernel or later" described "$folder/$program" "for GNU/Linux $kernel"
    check "linux $arch: $program is executable" executable "$folder/$program"
  done
done
# alone FOLDER: the programs of FOLDER in a root that holds nothing else (no
# C library, no /etc, no /proc), as on a system that shares nothing with this
# one: the launcher joins two fonts there, and the tool splits them again.
alone() {
  local root
  root=$work/alone-$(basename "$1")
  mkdir "$root" && cp "$1/quorvane" "$1/allquorvane" "$root/" &&
    cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$root/a.ttf" &&
    cp /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$root/b.ttf" &&
    chroot "$root" /allquorvane >"$root.log" && chroot "$root" /quorvane fonts.ttc >>"$root.log" &&
    cmp "$root/a.ttf" "$root/fonts001.ttf" && cmp "$root/b.ttf" "$root/fonts002.ttf"
}
if [ "$(id -u)" = 0 ]; then
  check "linux x86_64: the programs work in an empty root" alone "$work/linux-x86_64"
elif [ "${CI:-}" = true ]; then
  check "linux x86_64: the programs work in an empty root (cannot run: not root)" false
else
  echo "skipped: the programs in an empty root (chroot needs root)"
fi
check "linux x86_64: the programs run and say their version" \
  [ "$("$work/linux-x86_64/quorvane" --version | tail -n 1)/$("$work/linux-x86_64/allquorvane" --version)" = \
  "quorvane $version/allquorvane $version" ]

echo "== Debian package"
deb=$dist/quorvane_${version}_amd64.deb
field() { dpkg-deb --field "$deb" "$1"; }
check "deb: quorvane $version for amd64" [ "$(field Package) $(field Version) $(field Architecture)" = \
  "quorvane $version amd64" ]
check "deb: depends on the C library alone (the C++ runtime is linked in)" \
  grep -Eqx 'libc6 \(>= [0-9.]+\)' <<<"$(field Depends)"
dpkg-deb -x "$deb" "$work/deb"
for file in usr/bin/quorvane usr/bin/allquorvane usr/share/man/man1/quorvane.1 usr/share/man/man1/allquorvane.1 \
  usr/share/doc/quorvane/copyright; do
  check "deb: holds /$file" [ -e "$work/deb/$file" ]
done

echo "== Windows zip"
unzip -q "$dist/quorvane-$version-win64.zip" -d "$work/windows"
check "windows: the programs, licence, README, manual pages and linked pages" \
  carries "$work/windows" quorvane.exe allquorvane.exe
check "windows: every relative link resolves inside the zip" python3 tests/check_links.py "$work/windows"
check "windows: the licence names GCC's runtime" grep -q "Runtime Library Exception" "$work/windows/LICENSE.txt"
check "windows: the licence names winpthreads" grep -q "winpthreads" "$work/windows/LICENSE.txt"
system_dlls_only() {  # nothing of GCC's or mingw-w64's to ship beside it
  ! x86_64-w64-mingw32-objdump -p "$1" | grep 'DLL Name' | grep -Eiq 'libstdc|libgcc|winpthread'
}
for program in quorvane.exe allquorvane.exe; do
  check "windows: $program is a 64-bit console program" described "$work/windows/$program" "PE32+ executable (console) x86-64"
  check "windows: $program needs only the system's DLLs" system_dlls_only "$work/windows/$program"
  check "windows: $program is stripped" sh -c "! x86_64-w64-mingw32-objdump -h '$work/windows/$program' | grep -q debug"
done

echo "== macOS tarball"
mac=$work/macos
mkdir "$mac"
tar -xzf "$dist/quorvane-$version-macos-universal.tar.gz" -C "$mac"
check "macos: the programs, licence, README, manual pages and linked pages" carries "$mac" quorvane allquorvane
check "macos: every relative link resolves inside the archive" python3 tests/check_links.py "$mac"
check "macos: the licence names the programs' C++ runtime" grep -q "libc++" "$mac/LICENSE"
minimum=11  # the oldest macOS that Zig 0.11 builds for by default (11.7, Big Sur)
headers() { llvm-objdump-14 --macho --private-headers --arch="$2" "$1"; }
both_architectures() { [ "$(llvm-lipo-14 -archs "$1" | xargs)" = "x86_64 arm64" ]; }
for_macos() {
  headers "$1" "$2" | grep -A4 'cmd LC_BUILD_VERSION' | grep -q 'platform macos' &&
    headers "$1" "$2" | grep -A4 'cmd LC_BUILD_VERSION' | grep -Eq "minos $minimum\.[0-9]+$"
}
libsystem_only() {
  [ "$(headers "$1" "$2" | grep -A2 'cmd LC_LOAD_DYLIB' | grep -o 'name [^ ]*' | sort -u)" = \
    "name /usr/lib/libSystem.B.dylib" ]
}
# The arm64 slice signed, every page matching; no debugging symbol in either.
signed_and_stripped() {
  local report
  report=$(python3 tests/macho_signature.py "$1") || { echo "$report"; return 1; }
  grep -q '^cpu 0x100000c: every page matches its signature; 0 debugging symbols$' <<<"$report" &&
    grep -q '^cpu 0x1000007: .*; 0 debugging symbols$' <<<"$report"
}
no_build_path() { ! grep -aqE "$root|/build-release/|/zig-cache/|node_modules" "$1"; }
for program in quorvane allquorvane; do
  file=$mac/$program
  check "macos: $program is a universal binary of x86_64 and arm64" both_architectures "$file"
  for arch in x86_64 arm64; do
    check "macos: $program ($arch) is built for macOS $minimum or later" for_macos "$file" "$arch"
    check "macos: $program ($arch) links libSystem only" libsystem_only "$file" "$arch"
  done
  check "macos: $program is stripped and its arm64 signature matches every page" signed_and_stripped "$file"
  check "macos: $program holds no path of the build machine" no_build_path "$file"
  check "macos: $program is executable" executable "$file"
done

echo "== wheels"
# programs_of TAG: where the programs for that wheel are in the unpacked archives.
programs_of() {
  case $1 in
    manylinux*x86_64*) echo "$work/linux-x86_64" ;;
    manylinux*aarch64*) echo "$work/linux-aarch64" ;;
    win_amd64) echo "$work/windows" ;;
    macosx*) echo "$mac" ;;
  esac
}
# same_layer FOLDER: the wheel's Python layer is the source's, file for file.
same_layer() {
  [ "$(cd "$1/quorvane" && ls *.py | xargs)" = "$(cd python/quorvane && ls *.py | xargs)" ] &&
    for source in python/quorvane/*.py; do cmp -s "$source" "$1/quorvane/$(basename "$source")" || return 1; done
}
# tags_are FOLDER TAG: the wheel's metadata names each platform of TAG, for any Python 3.
tags_are() {
  local wheel_file=$1/quorvane-$version.dist-info/WHEEL
  [ "$(grep '^Tag: ' "$wheel_file" | LC_ALL=C sort)" = \
    "$(tr '.' '\n' <<<"$2" | sed 's/^/Tag: py3-none-/' | LC_ALL=C sort)" ] &&
    grep -qx 'Root-Is-Purelib: false' "$wheel_file"
}
for wheel in "${wheels[@]}"; do
  tag=${wheel#quorvane-$version-py3-none-}
  tag=${tag%.whl}
  folder=$work/wheel-$tag
  unzip -q "$dist/$wheel" -d "$folder"
  exe=""
  [ "$tag" = win_amd64 ] && exe=.exe
  programs=$(programs_of "$tag")
  check "wheel $tag: the tags say py3, none and this platform" tags_are "$folder" "$tag"
  check "wheel $tag: the Python layer of the source" same_layer "$folder"
  check "wheel $tag: the tool beside the layer is the archive's" \
    cmp -s "$folder/quorvane/_bin/quorvane$exe" "$programs/quorvane$exe"
  for program in quorvane allquorvane; do
    check "wheel $tag: the command $program is the archive's" \
      cmp -s "$folder/quorvane-$version.data/scripts/$program$exe" "$programs/$program$exe"
  done
done
echo "-- the x86_64 wheel in a fresh environment"
check "wheel: the x86_64 wheel installs here and passes the Python tests" \
  bash tests/python.sh "$dist/quorvane-$version-py3-none-$(linux_tag x86_64).whl"

echo "release check: $passed passed, $failed failed"
[ "$failed" = 0 ]
