#!/bin/bash
# The Windows build, cross-compiled with mingw-w64 and run under Wine: the
# same files and reports as the Linux build (which serves as the reference),
# file names outside ASCII, exit statuses, the launcher, and the quoting of
# its command line.
#
# usage: tests/windows.sh LINUX_QUORVANE      (exit 77: skipped)
set -euo pipefail
# Wine maps file names outside ASCII through the locale's encoding.
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/.."
root=$(pwd)
linux_tool=$(realpath "$1")
wine=/usr/lib/wine/wine64
source tests/skip.sh
[ -x "$wine" ] || skip "wine64 is not installed"
command -v x86_64-w64-mingw32-g++-posix >/dev/null || skip "g++-mingw-w64-x86-64 is not installed"

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQUORVANE_WERROR=ON >/dev/null
cmake --build build-windows -j"$(nproc)" >/dev/null
exe=$root/build-windows

work=$(mktemp -d)
# Wine's server keeps its socket in a folder of its own under TMPDIR: inside
# the work folder, it goes with it once the server is stopped.
mkdir "$work/tmp"
export WINEPREFIX=$work/prefix WINEDEBUG=-all TMPDIR=$work/tmp
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; umount "$work/small" 2>/dev/null || true; rm -rf "$work"' EXIT
source tests/checks.sh
# run_in FOLDER PROGRAM ARGS...: runs a Windows program in FOLDER; its exit
# status in $status, standard output (line ends as on Linux) in out.txt, errors in err.txt
run_in() {
  local folder=$1
  shift
  status=0
  (cd "$folder" && "$wine" "$@" >"$work/out.raw" 2>"$work/err.raw") || status=$?
  tr -d '\r' <"$work/out.raw" >"$work/out.txt"
  tr -d '\r' <"$work/err.raw" >"$work/err.txt"
}

echo "== starting Wine (the first start makes a prefix)"
"$wine" "$exe/quote_check.exe" >/dev/null 2>&1 || true

run_in "$work" "$exe/quote_check.exe"
check "command line quoting: blanks, quotes, backslashes, shell characters, non-ASCII" [ "$status" = 0 ]

run_in "$work" "$exe/wtf8_check.exe"
check "names that are not valid UTF-16 survive as WTF-8 (a lone surrogate)" [ "$status" = 0 ]

mkdir "$work/make"
fonts=(/usr/share/fonts/truetype/dejavu/*.ttf)
names=()
for i in "${!fonts[@]}"; do
  case $i in
    0) name="Schrift ä ö ü.ttf" ;;
    1) name="字体 $i.ttf" ;;
    2) name="-leading dash.ttf" ;;
    *) name=$(basename "${fonts[$i]}") ;;
  esac
  cp "${fonts[$i]}" "$work/make/$name"
  names+=("$name")
done

run_in "$work/make" "$exe/quorvane.exe" "Sammlung é.ttc" "${names[@]}"
cp "$work/out.txt" "$work/windows-make.txt"
(cd "$work/make" && "$linux_tool" reference.ttc "${names[@]}" >"$work/linux-make.txt")
check "make: status 0" [ "$status" = 0 ]
check "make: the collection is byte-identical to the Linux build's" cmp -s "$work/make/Sammlung é.ttc" "$work/make/reference.ttc"
check "make: the same report" diff <(sed 's/Sammlung é.ttc/reference.ttc/' "$work/windows-make.txt") "$work/linux-make.txt"

# On a console (a pseudo-terminal here, which Wine makes a console) the report
# goes through the console's wide interface: names outside ASCII show as
# they are, not as their UTF-8 bytes taken one by one.
if command -v script >/dev/null; then
  (cd "$work/make" && script -qc "$wine '$exe/quorvane.exe' 'Konsole é.ttc' '${names[0]}'" /dev/null) \
    >"$work/console.txt" 2>&1 </dev/null || true
  check "console: a name outside ASCII shows as it is" grep -q "${names[0]}:" "$work/console.txt"
  check "console: the collection's name too" grep -q "Konsole é.ttc:" "$work/console.txt"
else
  [ "${CI:-}" = true ] && { echo "cannot run: script (bsdutils) is missing"; exit 1; }
  echo "skipped: the console checks (script is missing)"
fi

mkdir "$work/break-windows" "$work/break-linux"
cp "$work/make/reference.ttc" "$work/break-windows/c ö.ttc"
cp "$work/make/reference.ttc" "$work/break-linux/c ö.ttc"
run_in "$work/break-windows" "$exe/quorvane.exe" "c ö.ttc"
check "break: status 0" [ "$status" = 0 ]
(cd "$work/break-linux" && "$linux_tool" "c ö.ttc" >"$work/linux-break.txt")
check "break: the same report" diff "$work/out.txt" "$work/linux-break.txt"
check "break: the same member files" diff -r "$work/break-windows" "$work/break-linux"

run_in "$work" "$exe/quorvane.exe"
check "no argument: the usage" grep -q "^break .TTC: Quorvane \[.ttc\]$" "$work/out.txt"
check "no argument: status 255" [ "$status" = 255 ]

run_in "$work" "$exe/quorvane.exe" "/?"
check "/?: the usage" grep -q "^break .TTC: Quorvane \[.ttc\]$" "$work/out.txt"
check "/?: status 0" [ "$status" = 0 ]

run_in "$work/make" "$exe/quorvane.exe" out.ttc "${names[3]}" "missing ä.ttf"
check "missing font: status 254" [ "$status" = 254 ]
# The system's own words (Wine's text for ERROR_FILE_NOT_FOUND; Windows says
# "The system cannot find the file specified"), not the C runtime's.
check "missing font: its name and the system's text" grep -qx "missing ä.ttf: File not found" "$work/err.txt"
check "missing font: no collection" [ ! -e "$work/make/out.ttc" ]

printf 'OTTO0000' >"$work/make/cff.ttf"
run_in "$work/make" "$exe/quorvane.exe" out.ttc cff.ttf
check "not a TrueType font: status 254" [ "$status" = 254 ]
check "not a TrueType font: the message" grep -qx "cff.ttf: Not a TTF file" "$work/err.txt"

run_in "$work" "$exe/quorvane.exe" NUL
check "NUL in break mode: status 254" [ "$status" = 254 ]
check "NUL in break mode: Not a TTC file, as on Linux" grep -qx "NUL: Not a TTC file" "$work/err.txt"

mkdir "$work/make/folder.ttc"
run_in "$work/make" "$exe/quorvane.exe" folder.ttc "${names[3]}"
check "a folder as the collection: status 253" [ "$status" = 253 ]
check "a folder as the collection: the system's text" grep -qx "folder.ttc: Access denied" "$work/err.txt"
rmdir "$work/make/folder.ttc"

run_in "$work/make" "$exe/quorvane.exe" "no such folder/out.ttc" "${names[3]}"
check "collection in a missing folder: status 253" [ "$status" = 253 ]

# A replaced collection keeps its Windows attributes (here: system).
run_in "$work/make" "$exe/quorvane.exe" attributes.ttc "${names[3]}"
(cd "$work/make" && "$wine" cmd /c attrib +s attributes.ttc >/dev/null 2>&1)
run_in "$work/make" "$exe/quorvane.exe" attributes.ttc "${names[3]}" "${names[4]}"
check "a replacement: status 0" [ "$status" = 0 ]
attributes=$(cd "$work/make" && "$wine" cmd /c attrib attributes.ttc 2>/dev/null | tr -d '\r')
check "a replacement keeps the system attribute" grep -q "^[A-Z ]*S[A-Z ]* .*attributes.ttc" <<<"$attributes"
rm -f "$work/make/attributes.ttc"

printf 'old' >"$work/make/kept.ttc"
cp "$work/make/cff.ttf" "$work/make/bad.ttf"
run_in "$work/make" "$exe/quorvane.exe" kept.ttc "${names[3]}" bad.ttf
check "failure leaves an existing collection unchanged" [ "$(cat "$work/make/kept.ttc")" = old ]

echo "== paths: backslashes, another file system, devices, long paths"
# A target on another file system, named with backslashes: the temporary
# file must lie beside it, or the final rename cannot cross over.
other=""
if [ "$(stat -c %d /dev/shm 2>/dev/null)" != "$(stat -c %d "$work")" ] && [ -w /dev/shm ]; then
  other=$(mktemp -d /dev/shm/quorvane-windows-XXXXXX)
fi
if [ -n "$other" ]; then
  trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; umount "$work/small" 2>/dev/null || true; rm -rf "$work" "$other"' EXIT
  windows_other="Z:${other//\//\\}"
  run_in "$work/make" "$exe/quorvane.exe" "$windows_other\\other.ttc" "${names[3]}" "${names[4]}"
  check "backslash target on another file system: status 0" [ "$status" = 0 ]
  (cd "$work/make" && "$linux_tool" "$other/reference.ttc" "${names[3]}" "${names[4]}" >/dev/null)
  check "backslash target on another file system: the collection" cmp -s "$other/other.ttc" "$other/reference.ttc"
  run_in "$work/make" "$exe/quorvane.exe" "$windows_other\\other.ttc"
  check "break mode into another file system with backslashes: status 0" [ "$status" = 0 ]
  check "break mode into another file system: member files" cmp -s "$other/other001.ttf" "$work/make/${names[3]}"
  check "no temporary file left on either side" [ -z "$(ls -A "$other" | grep quorvane- || true)$(ls -A "$work/make" | grep quorvane- || true)" ]
else
  [ "${CI:-}" = true ] && { echo "cannot run: no second file system at /dev/shm"; exit 1; }
  echo "skipped: the checks on another file system (no second file system at /dev/shm)"
fi

# A full disk is called one (a file system of 64 KiB, mounted when root).
mkdir "$work/small"
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k tmpfs "$work/small"; then
  run_in "$work/make" "$exe/quorvane.exe" "Z:${work//\//\\}\\small\\full.ttc" "${names[3]}"
  leftover=$(ls -A "$work/small")
  umount "$work/small"
  check "a full disk: status 253" [ "$status" = 253 ]
  check "a full disk: the system's text" grep -q "full.ttc: Disk full$" "$work/err.txt"
  check "a full disk: nothing left" [ -z "$leftover" ]
else
  [ "${CI:-}" = true ] && { echo "cannot run: a full disk needs root to mount a small tmpfs"; exit 1; }
  echo "skipped: the full-disk checks (not root)"
fi

run_in "$work/make" "$exe/quorvane.exe" NUL "${names[3]}"
check "NUL as the collection: status 0" [ "$status" = 0 ]
check "NUL as the collection: Ok." grep -qx "NUL:	Ok." "$work/out.txt"
check "NUL as the collection: no file made" [ -z "$(ls -A "$work/make" | grep -i -e '^nul$' -e quorvane- || true)" ]

# A loop of links as the target is refused, and nothing changes. (Wine
# shows Unix links to Windows programs as the files they point to, so the
# other link cases cannot be shown here.)
ln -s loop.ttc "$work/make/loop.ttc"
run_in "$work/make" "$exe/quorvane.exe" loop.ttc "${names[3]}"
check "a loop of links as the collection: status 253" [ "$status" = 253 ]
check "a loop of links: the message" grep -qx "loop.ttc: Too many levels of symbolic links" "$work/err.txt"
check "a loop of links: still the link" [ -L "$work/make/loop.ttc" ]
rm "$work/make/loop.ttc"

# A folder path of more than 300 characters, for inputs, the collection, its
# temporary file and the member files.
deep=$work/make
for part in a b c d e f; do deep="$deep/$(printf "%s%.0s" "$part" {1..50})"; done
mkdir -p "$deep"
cp "$work/make/${names[3]}" "$deep/x.ttf"
cp "$work/make/${names[4]}" "$deep/y.ttf"
windows_deep="Z:${deep//\//\\}"
run_in "$work" "$exe/quorvane.exe" "$windows_deep\\long.ttc" "$windows_deep\\x.ttf" "$windows_deep\\y.ttf"
check "a path of ${#windows_deep} characters: make mode" [ "$status" = 0 ]
(cd "$deep" && "$linux_tool" reference.ttc x.ttf y.ttf >/dev/null)
check "a long path: the collection" cmp -s "$deep/long.ttc" "$deep/reference.ttc"
run_in "$work" "$exe/quorvane.exe" "$windows_deep\\long.ttc"
check "a long path: break mode" [ "$status" = 0 ]
check "a long path: the member files" cmp -s "$deep/long001.ttf" "$deep/x.ttf"

echo "== interrupts: no temporary file survives"
# A font of one table of 1 GiB (a sparse file): copying it takes long enough
# to end the tool while its temporary file exists. It runs on a
# pseudo-terminal, which Wine makes its console.
mkdir "$work/interrupt"
/usr/bin/python3 - "$work/interrupt/long.ttf" <<'PY'
import struct, sys
length = 1 << 30
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack(">IHHHH4sIII", 0x00010000, 1, 16, 0, 0, b"glyf", 0, 28, length))
    f.truncate(28 + length)
PY
temporary_file_in() { ls "$1"/.quorvane-*.tmp >/dev/null 2>&1; }
for how in INT KILL; do
  folder=$work/interrupt/$how
  mkdir "$folder"
  (cd "$folder" && script -qc "$wine '$exe/quorvane.exe' out.ttc ../long.ttf" /dev/null >/dev/null 2>&1 </dev/null &)
  for _ in $(seq 400); do
    temporary_file_in "$folder" && break
    sleep 0.05
  done
  check "interrupt ($how): the temporary file was made" temporary_file_in "$folder"
  pkill -"$how" -x quorvane.exe || true
  for _ in $(seq 200); do
    pgrep -x quorvane.exe >/dev/null || break
    sleep 0.1
  done
  sleep 1
  check "interrupt ($how): no temporary file and no collection left" [ -z "$(ls -A "$folder")" ]
done

echo "== the launcher"
mkdir "$work/launch"
cp "$exe/quorvane.exe" "$exe/allquorvane.exe" "$work/launch/"
for name in "a.ttf" "B Ä.TTF" "-dash.tTf" "x&y (1).ttf"; do cp "${fonts[3]}" "$work/launch/$name"; done
cp "${fonts[3]}" "$work/launch/a.otf"
cp "${fonts[3]}" "$work/launch/a.ttf.bak"
run_in "$work/launch" "$work/launch/allquorvane.exe" ignored arguments
check "launcher: status 0" [ "$status" = 0 ]
check "launcher: every .ttf name reaches the tool whole" [ "$(grep -c ':	' "$work/out.txt")" = 5 ]
check "launcher: the names with blanks and symbols" grep -q "^x&y (1).ttf:	" "$work/out.txt"
check "launcher: fonts.ttc written" [ -s "$work/launch/fonts.ttc" ]

# One order of names on both builds: numbers by their values, the rest by
# Unicode code points with ASCII letters folded (UTF-16 units would put
# U+1F600 before U+FF21).
mkdir "$work/order-windows" "$work/order-linux"
order=("a.ttf" "f9.ttf" "f10.ttf" "z.ttf" "Ä2.ttf" "É.ttf" "ä1.ttf" "Ａ.ttf" "😀.ttf")
for name in "${order[@]}"; do
  cp "${fonts[3]}" "$work/order-windows/$name"
  cp "${fonts[3]}" "$work/order-linux/$name"
done
cp "$exe/quorvane.exe" "$exe/allquorvane.exe" "$work/order-windows/"
cp "$linux_tool" "$work/order-linux/quorvane"
cp "$(dirname "$linux_tool")/allquorvane" "$work/order-linux/"
run_in "$work/order-windows" "$work/order-windows/allquorvane.exe"
grep ':	' "$work/out.txt" | cut -f1 >"$work/order-windows.txt"
(cd "$work/order-linux" && ./allquorvane) | grep ':	' | cut -f1 >"$work/order-linux.txt"
check "launcher: the same order of names on both builds" diff "$work/order-windows.txt" "$work/order-linux.txt"
check "launcher: names ordered by numbers' values and code points, ASCII letters folded" \
  [ "$(tr '\n' ' ' <"$work/order-windows.txt")" = "$(printf '%s: ' "${order[@]}")fonts.ttc: " ]

mkdir "$work/prefer"
cp "$exe/quorvane.exe" "$work/prefer/quorvane64.exe"
printf 'not a program' >"$work/prefer/quorvane.exe"
cp "$exe/allquorvane.exe" "$work/prefer/"
cp "${fonts[3]}" "$work/prefer/a.ttf"
run_in "$work/prefer" "$work/prefer/allquorvane.exe"
check "launcher: quorvane64.exe is preferred" [ "$status" = 0 ]

mkdir "$work/empty"
cp "$exe/quorvane.exe" "$exe/allquorvane.exe" "$work/empty/"
run_in "$work/empty" "$work/empty/allquorvane.exe"
check "launcher: no fonts and no fonts.ttc gives the tool's status 254" [ "$status" = 254 ]

rm -f "$work/prefer/fonts.ttc"
run_in "$work/prefer" "$work/prefer/allquorvane.exe" "/?"
check "launcher: /? shows its help, status 0" [ "$status" = 0 ]
check "launcher: /? does no work" [ ! -e "$work/prefer/fonts.ttc" ]
check "launcher: /? shows the usage" grep -q "^usage: allquorvane" "$work/out.txt"
run_in "$work/prefer" "$work/prefer/quorvane64.exe" "/?"
check "tool: /? shows the options and .otc" grep -q -e "--share TAG=N" "$work/out.txt"
check "tool: /? mentions .otc" grep -q "COLLECTION.otc" "$work/out.txt"

mkdir "$work/notool"
cp "$exe/allquorvane.exe" "$work/notool/"
cp "${fonts[3]}" "$work/notool/a.ttf"
run_in "$work/notool" "$work/notool/allquorvane.exe"
check "launcher: no tool gives status 255" [ "$status" = 255 ]
check "launcher: no tool gives the message, on standard error" grep -qx "Error: can't exec quorvane." "$work/err.txt"

for help in /h /help -?; do
  run_in "$work/prefer" "$work/prefer/allquorvane.exe" "$help"
  check "launcher: $help shows its help, status 0" [ "$status" = 0 ]
  check "launcher: $help shows the usage" grep -q "^usage: allquorvane" "$work/out.txt"
  check "launcher: $help does no work" [ ! -e "$work/prefer/fonts.ttc" ]
done
for bogus in --bogus /bogus -x; do
  run_in "$work/prefer" "$work/prefer/allquorvane.exe" "$bogus"
  check "launcher: $bogus refused with 255" [ "$status" = 255 ]
  check "launcher: $bogus named" grep -qx -e "$bogus: unknown option" "$work/err.txt"
  check "launcher: $bogus does no work" [ ! -e "$work/prefer/fonts.ttc" ]
done

# More names than one command line holds (32,767 characters): through a pipe.
mkdir "$work/many"
cp "$exe/quorvane.exe" "$exe/allquorvane.exe" "$work/many/"
long=$(printf 'n%.0s' $(seq 1 110))
# A font of one small table: the names are what matters here.
printf '\x00\x01\x00\x00\x00\x01\x00\x10\x00\x00\x00\x00headQQQQ\x00\x00\x00\x1c\x00\x00\x00\x04abcd' >"$work/tiny.ttf"
for i in $(seq 100 459); do cp "$work/tiny.ttf" "$work/many/$long $i.ttf"; done
run_in "$work/many" "$work/many/allquorvane.exe"
check "launcher: past one command line, status 0" [ "$status" = 0 ]
check "launcher: past one command line, every font joined" [ "$(grep -c ':	' "$work/out.txt")" = 361 ]
# The names are counted (--fonts-count): a list cut short is refused, nothing written.
printf 'tiny.ttf\0' >"$work/many/cut.txt"
run_in "$work/many" "$work/many/quorvane.exe" --null --fonts-count 2 --fonts-from cut.txt cut.ttc
check "a counted list cut short is refused, -2" [ "$status" = 254 ]
check "a counted list cut short is named" grep -qx "cut.txt: the list of fonts ends after 1 of 2 names" "$work/err.txt"
check "a counted list cut short writes nothing" [ ! -e "$work/many/cut.ttc" ]

echo "== the release zip, as a Windows user gets it"
(cd build-windows && cpack -G ZIP >/dev/null)
zip=build-windows/quorvane-$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-win64.zip
check "release: $(basename "$zip") is built" [ -f "$zip" ]
mkdir "$work/release"
/usr/bin/python3 -m zipfile -e "$zip" "$work/release"
check "release: the two programs, the README, the licence (LICENSE.txt), the changelog, the manual pages and linked pages, nothing else" \
  [ "$(cd "$work/release" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = \
  "$(printf '%s\n' quorvane.exe allquorvane.exe LICENSE.txt README.md CHANGELOG.md bench/README.md docs/*.md docs/*.1 | LC_ALL=C sort)" ]
stripped() {  # no debugging sections and no symbol table
  local sections symbols
  sections=$(x86_64-w64-mingw32-objdump -h "$1") && symbols=$(x86_64-w64-mingw32-objdump -t "$1") || return 1
  ! grep -q '\.debug' <<<"$sections" && [ "$(grep -c '^\[' <<<"$symbols")" = 0 ]
}
check "release: the programs are stripped" stripped "$work/release/quorvane.exe"
check "release: the launcher is stripped" stripped "$work/release/allquorvane.exe"
check "release: every relative link of its pages resolves inside it" python3 tests/check_links.py "$work/release"
check "release: the licence names winpthreads" grep -q "winpthreads" "$work/release/LICENSE.txt"
# resources FILE DESCRIPTION: the version information (UTF-16 strings) and
# the manifest, read back from the program's resource section.
resources() {
  x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$1" "$work/rsrc.bin" || return 1
  /usr/bin/python3 - "$work/rsrc.bin" "$2" "$(sed -n 's/^project(quorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
wanted = [s.encode("utf-16-le") for s in ("ProductName", "Quorvane", "FileDescription", sys.argv[2],
                                          "ProductVersion", sys.argv[3])]
wanted += [b"<longPathAware", b">true</longPathAware>", b">UTF-8</activeCodePage>", b"supportedOS",
           b'level="asInvoker"']
missing = [w for w in wanted if w not in data]
sys.exit(f"missing in the resources: {missing}" if missing else 0)
PY
}
check "release: the tool's version information and manifest" \
  resources "$work/release/quorvane.exe" "Joins fonts into a collection and splits collections"
check "release: the launcher's version information and manifest" \
  resources "$work/release/allquorvane.exe" "Joins the fonts of a folder into fonts.ttc"
not_stripped() { ! stripped "$1"; }
check "release: the build that was not stripped has symbols (the check can fail)" not_stripped "$exe/quorvane.exe"
# A fresh Wine prefix for what a user unpacks.
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
export WINEPREFIX=$work/release-prefix
mkdir "$work/release/fonts"
cp "$work/release/quorvane.exe" "$work/release/allquorvane.exe" "$work/release/fonts/"
cp "${fonts[3]}" "${fonts[4]}" "$work/release/fonts/"
run_in "$work/release/fonts" "$work/release/quorvane.exe" joined.ttc "$(basename "${fonts[3]}")" "$(basename "${fonts[4]}")"
check "release: the tool joins" [ "$status" = 0 ]
run_in "$work/release/fonts" "$work/release/quorvane.exe" joined.ttc
check "release: the tool splits" cmp -s "$work/release/fonts/joined002.ttf" "${fonts[4]}"
rm "$work/release/fonts"/joined*
run_in "$work/release/fonts" "$work/release/fonts/allquorvane.exe"
check "release: the launcher's status" [ "$status" = 0 ]
check "release: the launcher joins the folder" [ -s "$work/release/fonts/fonts.ttc" ]

echo "windows: $passed passed, $failed failed"
[ "$failed" = 0 ]
