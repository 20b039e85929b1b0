#!/bin/bash
# Every release artefact, built from this checkout into dist/:
#   quorvane-VERSION-linux-x86_64.tar.gz    static programs (any Linux distribution)
#   quorvane-VERSION-linux-aarch64.tar.gz   the same for 64-bit ARM (Debian's cross compiler)
#   quorvane_VERSION_amd64.deb              Debian 12's package (cpack, as the README shows)
#   quorvane-VERSION-win64.zip              the Windows programs (mingw-w64)
#   quorvane-VERSION-macos-universal.tar.gz the macOS programs, x86_64 and arm64 (Zig)
#   quorvane-VERSION-py3-none-PLATFORM.whl  the Python package, one wheel a platform,
#                                           each with that platform's programs
#   SHA256SUMS
# Each archive holds the programs, the README, the licence (naming the
# runtimes its programs carry), the manual pages and every page the README
# links to, where it links to it. tests/release_check.sh checks them.
#
# usage: bash packaging/release.sh     (installs the Debian packages it needs when
#                                       root; packaging/macos.sh adds npm and llvm-14)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
version=$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$root/dist
out=$root/build-release
jobs=$(nproc)

packages=(cmake g++ g++-aarch64-linux-gnu g++-mingw-w64-x86-64 libxxhash-dev dpkg-dev file unzip
  python3-pip python3-setuptools python3-wheel)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  [ "$(id -u)" = 0 ] || { echo "release: not installed: ${missing[*]}"; exit 1; }
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

rm -rf "$dist"
mkdir -p "$dist" "$out"

# stage FOLDER: the README, the licence, the manual pages and the pages the
# README links to, laid out as in the source tree (the README names the
# manual pages as docs/quorvane.1 and docs/allquorvane.1).
stage() {
  mkdir -p "$1/docs" "$1/bench"
  cp README.md LICENSE "$1/"
  cp docs/*.md docs/*.1 "$1/docs/"
  cp bench/README.md "$1/bench/"
}

# tarball NAME FOLDER: a gzipped tar of FOLDER's files at its top level, owned
# by root, in name order, so that two builds of one commit give one archive.
tarball() {
  tar -czf "$dist/$1" -C "$2" --owner=0 --group=0 --numeric-owner --sort=name \
    --mtime="@$(git log -1 --format=%ct 2>/dev/null || echo 0)" .
}

# linux ARCH [CMAKE OPTIONS...]: the static programs and their tarball.
linux() {
  local arch=$1 build=$out/linux-$1
  shift
  echo "== static Linux programs for $arch"
  cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_STATIC=ON \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s "$@" >/dev/null
  cmake --build "$build" -j"$jobs" --target quorvane allquorvane >/dev/null
  rm -rf "$build/stage" && mkdir "$build/stage"
  cp "$build/quorvane" "$build/allquorvane" "$build/stage/"
  stage "$build/stage"
  tarball "quorvane-$version-linux-$arch.tar.gz" "$build/stage"
}

debian() {
  echo "== Debian package"
  cmake -S . -B "$out/deb" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/deb" -j"$jobs" >/dev/null
  (cd "$out/deb" && cpack -G DEB -B "$out/deb/package" >"$out/deb/cpack.log" 2>&1) ||
    { cat "$out/deb/cpack.log"; exit 1; }
  cp "$out"/deb/package/quorvane_*.deb "$dist/"
}

windows() {
  echo "== Windows zip"
  cmake --no-warn-unused-cli -S . -B "$out/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
    >/dev/null
  cmake --build "$out/windows" -j"$jobs" --target quorvane allquorvane >/dev/null
  (cd "$out/windows" && cpack -G ZIP -B "$out/windows/package" >"$out/windows/cpack.log" 2>&1) ||
    { cat "$out/windows/cpack.log"; exit 1; }
  cp "$out/windows/package/quorvane-$version-win64.zip" "$dist/"
  # The wheel carries the zip's programs, byte for byte (cpack strips them
  # once more as it packs).
  rm -rf "$out/windows/shipped"
  unzip -q "$dist/quorvane-$version-win64.zip" quorvane.exe allquorvane.exe -d "$out/windows/shipped"
}

macos() {
  bash packaging/macos.sh "$out/macos"
  rm -rf "$out/macos/stage" && mkdir "$out/macos/stage"
  cp "$out/macos/universal/quorvane" "$out/macos/universal/allquorvane" "$out/macos/stage/"
  stage "$out/macos/stage"
  tarball "quorvane-$version-macos-universal.tar.gz" "$out/macos/stage"
}

# wheel PROGRAMS_FOLDER PLATFORM_TAG: the Python layer with those programs.
# Static Linux programs need no C library of the system: one wheel serves
# glibc (manylinux) and musl (musllinux) systems alike.
wheel() {
  echo "== wheel for $2"
  rm -rf build-python python/quorvane.egg-info
  QUORVANE_PREBUILT=$1 QUORVANE_PLATFORM_TAG=$2 /usr/bin/python3 -m pip wheel --quiet --no-build-isolation \
    --no-index --no-deps -w "$dist" . >"$out/wheel.log" 2>&1 || { cat "$out/wheel.log"; exit 1; }
  rm -rf build-python python/quorvane.egg-info
}

linux x86_64
linux aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
debian
windows
macos
for arch in x86_64 aarch64; do
  wheel "$out/linux-$arch" "manylinux_2_17_$arch.manylinux2014_$arch.musllinux_1_1_$arch"
done
wheel "$out/windows/shipped" win_amd64
wheel "$out/macos/universal" macosx_11_0_universal2

(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release: $(ls "$dist" | wc -l) files in dist/"
ls -l "$dist"
