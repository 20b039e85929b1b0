#!/bin/bash
# Checks every artefact that packaging/release.sh put in dist/: each has a
# .sha256 beside it and a line in SHA256SUMS that a user with that file
# alone can check; each archive unpacks into one folder named
# quorvane-VERSION-PLATFORM, every entry owned by root with a fixed mode
# (folders and programs 0755, files 0644), and holds its programs, its own
# README (whose examples run from the unpacked folder), the licence (naming
# the runtimes its programs carry), CHANGELOG.md, the manual pages, the
# completions (which work: tests/completions.sh) and every page the README
# links to (the links resolve inside it); the Linux programs are static and
# stripped; the Debian packages (amd64, arm64) pass lintian --pedantic
# without an error, declare only the C library, carry hardened, stripped
# programs without RPATH or RUNPATH, gzipped manual pages and changelogs, a
# machine-readable copyright and the completions where each shell looks;
# the Windows programs need no DLL beyond the system's; the macOS programs
# are universal, for macOS 11.0 as the wheel's tag says, stripped, free of
# build paths and signed page for page; every wheel carries the same Python
# layer with its platform's programs and the tags that say so, and the
# metadata pip shows; the x86_64 wheel installs in a fresh environment and
# passes the Python tests. (The ARM64 programs run in tests/arm64.sh.)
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
# The checkers' own packages, installed when missing and root.
missing=()
for package in file binutils unzip llvm-14 binutils-mingw-w64-x86-64 dpkg lintian zsh fish python3-venv; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
for need in file readelf unzip llvm-objdump-14 llvm-lipo-14 x86_64-w64-mingw32-objdump dpkg-deb lintian zsh fish; do
  command -v "$need" >/dev/null || { echo "release check: $need is missing"; exit 1; }
done

linux_tag() { echo "manylinux_2_17_$1.manylinux2014_$1.musllinux_1_1_$1"; }
wheels=()
for tag in "$(linux_tag x86_64)" "$(linux_tag aarch64)" win_amd64 macosx_11_0_universal2; do
  wheels+=("quorvane-$version-py3-none-$tag.whl")
done
debs=("quorvane_${version}-1_amd64.deb" "quorvane_${version}-1_arm64.deb")
artefacts=("quorvane-$version-linux-x86_64.tar.gz" "quorvane-$version-linux-aarch64.tar.gz" "${debs[@]}"
  "quorvane-$version-win64.zip" "quorvane-$version-macos-universal.tar.gz" "${wheels[@]}")
expected=$(printf '%s\n' SHA256SUMS "${artefacts[@]}" "${artefacts[@]/%/.sha256}" | LC_ALL=C sort)
check "dist/ holds every artefact, a .sha256 beside each, SHA256SUMS and nothing else" \
  [ "$(ls "$dist" | LC_ALL=C sort)" = "$expected" ]
check "SHA256SUMS lists every artefact once" \
  [ "$(sed 's/^[0-9a-f]*  //' "$dist/SHA256SUMS" | LC_ALL=C sort)" = "$(printf '%s\n' "${artefacts[@]}" | LC_ALL=C sort)" ]
check "SHA256SUMS matches every artefact" sh -c "cd '$dist' && sha256sum --quiet -c SHA256SUMS"
# As a user checks a download: one artefact and the sums, in a folder of its own.
one_download() {
  local folder=$work/download-$1
  mkdir "$folder" && cp "$dist/$1" "$dist/$1.sha256" "$dist/SHA256SUMS" "$folder/" &&
    (cd "$folder" && sha256sum -c --ignore-missing SHA256SUMS && sha256sum -c "$1.sha256") >/dev/null
}
for artefact in "${artefacts[@]}"; do
  check "$artefact: sha256sum -c --ignore-missing SHA256SUMS and its .sha256 check it alone" one_download "$artefact"
done
# Every archive: one folder named for it, every entry root's with a fixed mode.
for artefact in "${artefacts[@]}"; do
  case $artefact in
    *.tar.gz | *.zip) top=(--top "${artefact%.*}") && top=(--top "${top[1]%.tar}") ;;
    *) top=() ;;
  esac
  check "$artefact: folders and programs 0755, files 0644, owned by root${top:+, all inside ${top[1]}/}" \
    python3 tests/archive_modes.py "${top[@]}" "$dist/$artefact"
done

# files FOLDER: every file under FOLDER, by its path inside, in byte order.
files() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
completions=(completions/bash/quorvane completions/bash/allquorvane completions/zsh/_quorvane
  completions/fish/quorvane.fish completions/fish/allquorvane.fish)
# carries FOLDER PROGRAM...: FOLDER holds exactly these programs, the pages,
# the changelog and the completions.
carries() {
  local folder=$1 licence=LICENSE
  shift
  [ "$1" = quorvane.exe ] && licence=LICENSE.txt
  [ "$(files "$folder")" = "$(printf '%s\n' "$@" "$licence" README.md CHANGELOG.md bench/README.md docs/*.md docs/*.1 \
    "${completions[@]}" | LC_ALL=C sort)" ] &&
    cmp -s CHANGELOG.md "$folder/CHANGELOG.md" &&
    cmp -s packaging/completions/_quorvane "$folder/completions/zsh/_quorvane"
}
# own_readme FOLDER TITLE: the README is the download's (its title; none of
# the source README's build and test commands).
own_readme() {
  head -n 1 "$1/README.md" | grep -qx "# Quorvane $version for $2" &&
    ! grep -qE 'run_all\.sh|cmake -B|\.\./build/' "$1/README.md"
}
# readme_examples FOLDER: the commands of the README's example block that
# start with ./quorvane, run in a copy of the unpacked folder with two
# fonts as a.ttf and b.ttf: each succeeds, and the split gives the fonts back.
readme_examples() {
  local copy=$work/examples command ran=0
  rm -rf "$copy" && cp -r "$1" "$copy" &&
    cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$copy/a.ttf" &&
    cp /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$copy/b.ttf" || return 1
  while IFS= read -r command; do
    (cd "$copy" && eval "$command") >"$copy.log" 2>&1 || { echo "failed: $command"; cat "$copy.log"; return 1; }
    ran=$((ran + 1))
  done < <(awk '/^## Examples/ { on = 1 } on && /^```sh/ { inside = 1; next } inside && /^```/ { exit }
    inside && /^\.\/quorvane/' "$1/README.md" | sed 's/  *#.*//')
  [ "$ran" -ge 4 ] && cmp "$copy/a.ttf" "$copy/sans001.ttf" && cmp "$copy/b.ttf" "$copy/sans002.ttf"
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
  tar -xzf "$dist/quorvane-$version-linux-$arch.tar.gz" -C "$work"
  mv "$work/quorvane-$version-linux-$arch" "$folder"
  check "linux $arch: the README is the download's" own_readme "$folder" "Linux on $arch"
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
check "linux x86_64: the README's examples run from the unpacked folder" readme_examples "$work/linux-x86_64"
check "linux x86_64: the completions work with the programs (tests/completions.sh)" \
  bash tests/completions.sh "$work/linux-x86_64"
check "linux x86_64: the programs run and say their version" \
  [ "$("$work/linux-x86_64/quorvane" --version | tail -n 1)/$("$work/linux-x86_64/allquorvane" --version)" = \
  "quorvane $version/allquorvane $version" ]

echo "== Debian packages"
# hardened PROGRAM: what Debian's hardening flags leave in a program: a
# position-independent executable, relocations read-only after start and
# bound at start (RELRO, BIND_NOW), a stack protector; and no RPATH or
# RUNPATH. (Fortified calls are checked in quorvane: the launcher makes no
# call whose buffer's size the compiler knows, so it has none to fortify.)
hardened() {  # (each listing read whole: a grep -q that stops early would end readelf with SIGPIPE)
  local header dynamic segments symbols
  header=$(readelf -hW "$1") && dynamic=$(readelf -dW "$1") && segments=$(readelf -lW "$1") &&
    symbols=$(readelf --dyn-syms -W "$1") || return 1
  grep -q 'Type: *DYN' <<<"$header" && grep -q 'Flags: .*PIE' <<<"$dynamic" &&
    grep -q GNU_RELRO <<<"$segments" && grep -Eq 'BIND_NOW|Flags: .*NOW' <<<"$dynamic" &&
    grep -q __stack_chk_fail <<<"$symbols" && ! grep -Eq 'RPATH|RUNPATH' <<<"$dynamic"
}
dep5() { head -n 1 "$1" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; }
gzipped() { gzip -t "$1" && [ "$(head -c 2 "$1" | od -An -tx1 | xargs)" = "1f 8b" ]; }
for deb_arch in amd64 arm64; do
  deb=$dist/quorvane_${version}-1_$deb_arch.deb
  machine=x86-64
  [ "$deb_arch" = arm64 ] && machine="ARM aarch64"
  field() { dpkg-deb --field "$deb" "$1"; }
  check "deb $deb_arch: quorvane $version-1 for $deb_arch" [ "$(field Package) $(field Version) $(field Architecture)" = \
    "quorvane $version-1 $deb_arch" ]
  check "deb $deb_arch: depends on the C library alone (the C++ runtime is linked in)" \
    grep -Eqx 'libc6 \(>= [0-9.]+\)' <<<"$(field Depends)"
  check "deb $deb_arch: a maintainer, a section and a short description of at most 80 characters" \
    sh -c "[ -n \"\$(dpkg-deb --field '$deb' Maintainer)\" ] && [ -n \"\$(dpkg-deb --field '$deb' Section)\" ] &&
      dpkg-deb --field '$deb' Description | head -n 1 | grep -Eq '^.{1,80}$'"
  lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$work/lintian-$deb_arch.log" 2>&1 || true
  check "deb $deb_arch: lintian --pedantic reports no error" sh -c "! grep -q '^E:' '$work/lintian-$deb_arch.log'"
  sed 's/^/  lintian: /' "$work/lintian-$deb_arch.log"
  tree=$work/deb-$deb_arch
  dpkg-deb -x "$deb" "$tree"
  for file in usr/bin/quorvane usr/bin/allquorvane usr/share/man/man1/quorvane.1.gz usr/share/man/man1/allquorvane.1.gz \
    usr/share/doc/quorvane/copyright usr/share/doc/quorvane/changelog.gz usr/share/doc/quorvane/changelog.Debian.gz \
    usr/share/bash-completion/completions/quorvane usr/share/bash-completion/completions/allquorvane \
    usr/share/zsh/vendor-completions/_quorvane usr/share/fish/vendor_completions.d/quorvane.fish \
    usr/share/fish/vendor_completions.d/allquorvane.fish; do
    check "deb $deb_arch: holds /$file" [ -f "$tree/$file" ]
  done
  for file in usr/share/man/man1/quorvane.1.gz usr/share/man/man1/allquorvane.1.gz \
    usr/share/doc/quorvane/changelog.gz usr/share/doc/quorvane/changelog.Debian.gz; do
    check "deb $deb_arch: /$file is gzipped" gzipped "$tree/$file"
  done
  check "deb $deb_arch: the upstream changelog is CHANGELOG.md" \
    sh -c "gzip -dc '$tree/usr/share/doc/quorvane/changelog.gz' | cmp -s - CHANGELOG.md"
  check "deb $deb_arch: the copyright is in Debian's machine-readable format" dep5 "$tree/usr/share/doc/quorvane/copyright"
  for program in quorvane allquorvane; do
    check "deb $deb_arch: $program is for $machine" described "$tree/usr/bin/$program" "$machine"
    check "deb $deb_arch: $program is stripped" described "$tree/usr/bin/$program" ", stripped"
    check "deb $deb_arch: $program is hardened (PIE, RELRO, BIND_NOW, stack protector), no RPATH or RUNPATH" \
      hardened "$tree/usr/bin/$program"
  done
  check "deb $deb_arch: quorvane's calls are fortified (__*_chk)" \
    grep -q '__[a-z]*_chk' <<<"$(readelf --dyn-syms -W "$tree/usr/bin/quorvane")"
done
check "deb amd64: the programs run and say their version" \
  [ "$("$work/deb-amd64/usr/bin/quorvane" --version | tail -n 1)" = "quorvane $version" ]

echo "== Windows zip"
unzip -q "$dist/quorvane-$version-win64.zip" -d "$work"
mv "$work/quorvane-$version-win64" "$work/windows"
check "windows: the README is the download's" own_readme "$work/windows" "Windows"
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
tar -xzf "$dist/quorvane-$version-macos-universal.tar.gz" -C "$work"
mv "$work/quorvane-$version-macos-universal" "$mac"
check "macos: the README is the download's" own_readme "$mac" "macOS"
check "macos: the programs, licence, README, manual pages and linked pages" carries "$mac" quorvane allquorvane
check "macos: every relative link resolves inside the archive" python3 tests/check_links.py "$mac"
check "macos: the licence names the programs' C++ runtime" grep -q "libc++" "$mac/LICENSE"
minimum=11.0  # the oldest macOS on Apple silicon, as the wheel's tag macosx_11_0_universal2 says
headers() { llvm-objdump-14 --macho --private-headers --arch="$2" "$1"; }
both_architectures() { [ "$(llvm-lipo-14 -archs "$1" | xargs)" = "x86_64 arm64" ]; }
for_macos() {
  headers "$1" "$2" | grep -A4 'cmd LC_BUILD_VERSION' | grep -q 'platform macos' &&
    headers "$1" "$2" | grep -A4 'cmd LC_BUILD_VERSION' | grep -Eq "minos $minimum$"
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
check "macos: both programs' slices are for macOS $minimum, x86_64 and arm64 (tests/macho_minos.py)" \
  python3 tests/macho_minos.py programs "$minimum" x86_64,arm64 "$mac/quorvane" "$mac/allquorvane"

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
check "wheel macosx_11_0_universal2: the tag and every program's minimum macOS and slices agree" \
  python3 tests/macho_minos.py wheel "$dist/quorvane-$version-py3-none-macosx_11_0_universal2.whl"
# pip_show WHEEL: the fields pip shows of the installed wheel that are empty
# though the project can fill them. Left empty, for what the project has
# not: Home-page (no web site), Author-email (no address), Requires and
# Required-by (no dependency).
pip_show_empty() {
  local target=$work/pip-show
  rm -rf "$target"
  python3 -m pip install --quiet --no-deps --no-index --target "$target" "$1" >/dev/null 2>&1 || return 1
  PYTHONPATH=$target python3 -m pip show quorvane >"$target.txt" 2>/dev/null || return 1
  grep -q '^Summary: .' "$target.txt" && grep -qx 'License: MIT' "$target.txt" && grep -q '^Author: .' "$target.txt" &&
    ! grep -vE '^(Home-page|Author-email|Requires|Required-by):' "$target.txt" | grep -Eq '^[A-Za-z-]+: *$'
}
check "wheel: pip show gives a summary, the licence and an author, and no empty field the project can fill" \
  pip_show_empty "$dist/quorvane-$version-py3-none-$(linux_tag x86_64).whl"
for wheel in "${wheels[@]}"; do
  check "wheel ${wheel#quorvane-$version-py3-none-}: its metadata names the licence, a summary and an author" \
    sh -c "unzip -p '$dist/$wheel' 'quorvane-$version.dist-info/METADATA' |
      grep -qx 'License: MIT' && unzip -p '$dist/$wheel' 'quorvane-$version.dist-info/METADATA' | grep -q '^Summary: .' &&
      unzip -p '$dist/$wheel' 'quorvane-$version.dist-info/METADATA' | grep -q '^Author: .'"
done
echo "-- the x86_64 wheel in a fresh environment"
check "wheel: the x86_64 wheel installs here and passes the Python tests" \
  bash tests/python.sh "$dist/quorvane-$version-py3-none-$(linux_tag x86_64).whl"

echo "release check: $passed passed, $failed failed"
[ "$failed" = 0 ]
