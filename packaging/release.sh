#!/bin/bash
# Every release artefact, built from this checkout into dist/:
#   quorvane-VERSION-linux-x86_64.tar.gz    static programs (any Linux distribution)
#   quorvane-VERSION-linux-aarch64.tar.gz   the same for 64-bit ARM (Debian's cross compiler)
#   quorvane_VERSION-1_amd64.deb            Debian 12's package, and for ARM64:
#   quorvane_VERSION-1_arm64.deb
#   quorvane-VERSION-win64.zip              the Windows programs (mingw-w64)
#   quorvane-VERSION-macos-universal.tar.gz the macOS programs, x86_64 and arm64 (Zig)
#   quorvane-VERSION-py3-none-PLATFORM.whl  the Python package, one wheel a platform,
#                                           each with that platform's programs
#   SHA256SUMS, and FILE.sha256 beside each of them
# Each archive unpacks into one folder, quorvane-VERSION-PLATFORM, which
# holds the programs, a README for that download (what is inside, how to
# install it, the examples as they run from it), the licence (naming the
# runtimes its programs carry), CHANGELOG.md, the manual pages, the bash,
# zsh and fish completions, and every page the README links to.
# tests/release_check.sh checks them.
#
# The same commit gives the same bytes, every file, whatever the folder, the
# umask and the caller's environment: the script runs in an environment of
# its own (below), dates every file by the commit, gives every entry of
# every archive root as owner and a fixed mode (folders and programs 0755,
# other files 0644), in name order. tests/reproducible.sh checks it.
#
# usage: bash packaging/release.sh     (installs the Debian packages it needs when
#                                       root; packaging/macos.sh adds npm and llvm-14)
set -euo pipefail

# No compiler, linker, CMake, pip or archiver setting of the caller's reaches
# the build (CFLAGS, CXXFLAGS, LDFLAGS, CPPFLAGS, LD_RUN_PATH, CC, CMAKE_*,
# PIP_*, TAR_OPTIONS, GZIP, PYTHONPATH...): the script starts again with only
# what reaching the network needs and HOME (npm's cache and settings: Zig's
# package is checked against its pinned integrity), on Debian's own PATH, in
# a fixed locale and time zone.
if [ "${1:-}" != --own-environment ]; then
  kept=()
  for name in HOME TERM http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
    NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR; do
    [ -n "${!name:-}" ] && kept+=("$name=${!name}")
  done
  exec env -i "${kept[@]}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LC_ALL=C.UTF-8 TZ=UTC /bin/bash "$0" --own-environment
fi
# Files made here are the same whatever the caller's umask; every mode that
# reaches an artefact is set explicitly all the same (a checkout made under
# umask 077 holds files of mode 0600).
umask 022
cd "$(dirname "$0")/.."
root=$(pwd)
version=$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb_version=$version-1
dist=$root/dist
out=$root/build-release
jobs=$(nproc)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
  { echo "release: not a git checkout: the artefacts are dated by the commit"; exit 1; }
export SOURCE_DATE_EPOCH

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

# The compiler records the source folder as ".": no path of the build
# machine is left in what it writes.
prefix_map=-ffile-prefix-map=$root=.

# stage FOLDER README LICENCE PROGRAM...: FOLDER made anew with the programs,
# README (packaging/readme/README, its @NAMES@ filled in), the licence named
# LICENCE, CHANGELOG.md, the manual pages and the pages the README links to,
# laid out as in the source tree, and the completions; every mode set.
stage() {
  local folder=$1 readme=$2 licence=$3 arch=${ARCH:-} kernel=${KERNEL:-}
  shift 3
  rm -rf "$folder"
  install -d -m 0755 "$folder" "$folder/docs" "$folder/bench" "$folder/completions" \
    "$folder/completions/bash" "$folder/completions/zsh" "$folder/completions/fish"
  install -m 0755 "$@" "$folder/"
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@KERNEL@/$kernel/g" \
    "packaging/readme/$readme" >"$folder/README.md"
  chmod 0644 "$folder/README.md"
  install -m 0644 LICENSE "$folder/$licence"
  install -m 0644 CHANGELOG.md "$folder/"
  install -m 0644 docs/*.md docs/*.1 "$folder/docs/"
  install -m 0644 bench/README.md "$folder/bench/"
  install -m 0644 packaging/completions/quorvane.bash "$folder/completions/bash/quorvane"
  install -m 0644 packaging/completions/quorvane.bash "$folder/completions/bash/allquorvane"
  install -m 0644 packaging/completions/_quorvane "$folder/completions/zsh/"
  install -m 0644 packaging/completions/quorvane.fish packaging/completions/allquorvane.fish \
    "$folder/completions/fish/"
}

# tarball NAME PARENT TOP: a gzipped tar of the folder PARENT/TOP, owned by
# root, modes as staged, dated by the commit, in name order.
tarball() {
  tar --create --format=gnu --owner=0 --group=0 --numeric-owner --sort=name \
    --mtime="@$SOURCE_DATE_EPOCH" -C "$2" "$3" | gzip -9n >"$dist/$1"
}

# linux ARCH KERNEL [CMAKE OPTIONS...]: the static programs and their tarball.
linux() {
  local arch=$1 kernel=$2 build=$out/linux-$1 top=quorvane-$version-linux-$1
  shift 2
  echo "== static Linux programs for $arch"
  cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON -DQUORVANE_STATIC=ON \
    -DCMAKE_CXX_FLAGS="$prefix_map" -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s "$@" >/dev/null
  cmake --build "$build" -j"$jobs" --target quorvane allquorvane >/dev/null
  ARCH=$arch KERNEL=$kernel stage "$build/stage/$top" linux.md LICENSE "$build/quorvane" "$build/allquorvane"
  tarball "$top.tar.gz" "$build/stage" "$top"
}

# debian ARCH [CMAKE OPTIONS...]: the Debian package for ARCH (amd64, arm64):
# programs linked with the system's C library, built with Debian's hardening
# flags (fortified functions at -O2, stack protector, position-independent
# program, read-only relocations bound at start), stripped; the manual pages
# and changelogs gzipped, the copyright in Debian's machine-readable format,
# the completions where bash, zsh and fish look for them.
debian() {
  local arch=$1 build=$out/deb-$1 flags
  shift
  echo "== Debian package for $arch"
  flags="-fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2 -fPIE $prefix_map"
  [ "$arch" = amd64 ] && flags+=" -fcf-protection"
  [ "$arch" = arm64 ] && flags+=" -mbranch-protection=standard"
  cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-pie -Wl,-z,relro -Wl,-z,now" -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s "$@" >/dev/null
  cmake --build "$build" -j"$jobs" --target quorvane allquorvane >/dev/null
  local tree=$build/package doc=$build/package/usr/share/doc/quorvane
  rm -rf "$tree"
  DESTDIR=$tree cmake --install "$build" >/dev/null
  # What Debian's dh_strip also takes out: the compiler's version notes.
  local strip=strip
  [ "$arch" = arm64 ] && strip=aarch64-linux-gnu-strip
  "$strip" --remove-section=.comment --remove-section=.note "$tree/usr/bin/quorvane" "$tree/usr/bin/allquorvane"
  gzip -9n "$tree"/usr/share/man/man1/*.1
  install -m 0644 packaging/debian/copyright "$doc/copyright"
  gzip -9nc CHANGELOG.md >"$doc/changelog.gz"
  rm "$doc/CHANGELOG.md"
  {
    echo "quorvane ($deb_version) unstable; urgency=medium"
    echo
    echo "  * Release $version: see /usr/share/doc/quorvane/changelog.gz."
    echo
    echo " -- Quorvane developers <quorvane@example.org>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.Debian.gz"
  # The C library version the programs need, as dpkg-shlibdeps reads it
  # from the library's symbols file (the cross one for arm64).
  local depends
  mkdir -p "$build/shlibs/debian"
  printf 'Source: quorvane\n\nPackage: quorvane\nArchitecture: any\n' >"$build/shlibs/debian/control"
  local libraries=()
  [ "$arch" = arm64 ] && libraries=(-l/usr/aarch64-linux-gnu/lib)
  depends=$(cd "$build/shlibs" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${libraries[@]}" \
    "$tree/usr/bin/quorvane" "$tree/usr/bin/allquorvane" 2>"$build/shlibs.log" | sed -n "s/^shlibs:Depends=//p" | sed "s/:$arch//g")
  [ -n "$depends" ] || { cat "$build/shlibs.log"; echo "release: no dependency found for $arch"; exit 1; }
  install -d -m 0755 "$tree/DEBIAN"
  cat >"$tree/DEBIAN/control" <<CONTROL
Package: quorvane
Version: $deb_version
Architecture: $arch
Maintainer: Quorvane developers <quorvane@example.org>
Installed-Size: $(du -sk --apparent-size --exclude=DEBIAN "$tree" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: join TrueType fonts into collections and split collections
 quorvane joins TrueType fonts (.ttf) into one TrueType Collection (.ttc),
 storing a table once when several fonts hold the same bytes, and splits a
 collection back into one complete font file per member; named .otc, a
 collection takes fonts with CFF outlines (.otf) too. allquorvane joins every
 font of a folder into fonts.ttc. An output is complete or absent, never
 damaged.
CONTROL
  (cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$tree/DEBIAN/md5sums"
  find "$tree" -type d -exec chmod 0755 {} +
  find "$tree" -type f -exec chmod 0644 {} +
  chmod 0755 "$tree/usr/bin/quorvane" "$tree/usr/bin/allquorvane"
  find "$tree" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$dist/quorvane_${deb_version}_$arch.deb" >/dev/null
}

windows() {
  local build=$out/windows top=quorvane-$version-win64
  echo "== Windows zip"
  # No date in the programs' headers (the linker writes the build's time by
  # default).
  cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUORVANE_WERROR=ON -DCMAKE_CXX_FLAGS="$prefix_map" \
    -DCMAKE_EXE_LINKER_FLAGS="-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp" \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s >/dev/null
  cmake --build "$build" -j"$jobs" --target quorvane allquorvane >/dev/null
  stage "$build/stage/$top" windows.md LICENSE.txt "$build/quorvane.exe" "$build/allquorvane.exe"
  python3 packaging/zip_tree.py pack "$build/stage" "$top" "$dist/$top.zip"
}

macos() {
  local top=quorvane-$version-macos-universal
  bash packaging/macos.sh "$out/macos"
  stage "$out/macos/stage/$top" macos.md LICENSE "$out/macos/universal/quorvane" "$out/macos/universal/allquorvane"
  tarball "$top.tar.gz" "$out/macos/stage" "$top"
}

# wheel PROGRAMS_FOLDER PLATFORM_TAG: the Python layer with those programs.
# Static Linux programs need no C library of the system: one wheel serves
# glibc (manylinux) and musl (musllinux) systems alike. pip reads no
# settings file (PIP_CONFIG_FILE), distutils none of HOME's.
wheel() {
  echo "== wheel for $2"
  local home=$out/python-home
  rm -rf "$out/python" "$home" python/quorvane.egg-info
  mkdir -p "$home"
  HOME=$home PIP_CONFIG_FILE=/dev/null PYTHONDONTWRITEBYTECODE=1 QUORVANE_BUILD_BASE=$out/python \
    QUORVANE_PREBUILT=$1 QUORVANE_PLATFORM_TAG=$2 /usr/bin/python3 -m pip wheel --quiet --no-build-isolation \
    --no-index --no-deps -w "$dist" . >"$out/wheel.log" 2>&1 || { cat "$out/wheel.log"; exit 1; }
  rm -rf "$out/python" python/quorvane.egg-info
  python3 packaging/zip_tree.py normalize "$dist/quorvane-$version-py3-none-$2.whl"
}

linux x86_64 3.2.0
linux aarch64 3.7.0 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
debian amd64
debian arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
windows
macos
for arch in x86_64 aarch64; do
  wheel "$out/linux-$arch" "manylinux_2_17_$arch.manylinux2014_$arch.musllinux_1_1_$arch"
done
wheel "$out/windows" win_amd64
wheel "$out/macos/universal" macosx_11_0_universal2

# SHA256SUMS for the whole release (sha256sum -c --ignore-missing SHA256SUMS
# checks the files one has), and NAME.sha256 beside each file.
(
  cd "$dist"
  for file in *; do
    sha256sum -- "$file" >"$file.sha256"
  done
  cat -- *.sha256 >SHA256SUMS
)
echo "release: $(ls "$dist" | wc -l) files in dist/"
ls -l "$dist"
