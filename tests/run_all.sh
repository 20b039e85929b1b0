#!/bin/bash
# Builds the programs and runs the whole test suite three times: an
# optimised build, a build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a build of the portable POSIX layer (every Linux-only call switched off,
# as on macOS); installs the Python package in a fresh environment and runs
# its tests; then runs the Windows build under Wine and fuzzes both modes
# for a bounded time (FUZZ_SECONDS per target, default 60).
# Installs what the tests need on Debian when it is missing and we are root.
# The real-font checks run in full in the first build; the later builds run
# the tool on every real font too, and a check whose files come out the same
# bytes as in a build before is not repeated (tests/checked.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ libxxhash-dev libgtest-dev libfreetype-dev opentype-sanitizer python3-fonttools libharfbuzz-bin
  fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-wqy-zenhei fonts-noto-cjk clang libclang-rt-14-dev
  python3-freetype fonts-dejavu-extra fonts-vlgothic fonts-migmix fonts-hack fonts-firacode fonts-monoid
  man-db groff-base dpkg-dev g++-mingw-w64-x86-64 wine64 procps strace
  python3-venv python3-pip python3-setuptools python3-wheel python3-pytest)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "not installed (tests that need them are skipped): ${missing[*]}" >&2
  fi
fi

jobs=$(nproc)

# The real-font checks (the validators' verdicts on what the tool wrote) of
# this run: the first build runs every one; a later build whose tool writes
# the same bytes finds them and does not repeat them (tests/checked.sh).
export QUORVANE_CHECKED=$PWD/build-checked
rm -rf "$QUORVANE_CHECKED"
mkdir "$QUORVANE_CHECKED"

optimised() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON -DQUORVANE_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
}

sanitized() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_TESTS=ON \
    -DQUORVANE_WERROR=ON >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

portable() {
  cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON -DQUORVANE_PORTABLE_POSIX=ON \
    -DQUORVANE_WERROR=ON >/dev/null
  cmake --build build-portable -j"$jobs"
  # None of the Linux-only calls is in the programs: no symbol of them, and
  # no open of a folder for lookups only or of a file without a name.
  local calls
  calls=$(nm -D --undefined-only build-portable/quorvane build-portable/allquorvane |
    grep -E ' (getrandom|copy_file_range|sync_file_range)(@|$)' || true)
  [ -z "$calls" ] || { echo "Linux-only calls in the portable build: $calls"; return 1; }
  local work
  work=$(mktemp -d)
  cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$work/a.ttf"
  (cd "$work" && strace -f -e trace=open,openat -o opens.txt "$OLDPWD/build-portable/quorvane" c.ttc a.ttf a.ttf >/dev/null &&
    strace -f -e trace=open,openat -o opens-split.txt "$OLDPWD/build-portable/quorvane" c.ttc >/dev/null)
  if grep -hE 'O_PATH|O_TMPFILE' "$work"/opens*.txt; then
    echo "the portable build opens with a Linux-only flag"
    rm -rf "$work"
    return 1
  fi
  rm -rf "$work"
  ctest --test-dir build-portable --output-on-failure -j"$jobs"
}

python_package() {
  bash tests/python.sh
}

windows() {
  bash tests/windows.sh build/quorvane
}

fuzzing() {
  bash fuzz/run.sh "${FUZZ_SECONDS:-60}" build/tests/quorvane_tests
}

# Each stage runs in a subshell with -e; the first that fails stops the run,
# and the ones after it say that they did not run.
stages=(optimised python_package sanitized portable windows fuzzing)
titles=("optimised build" "the Python package, installed offline in a fresh environment"
  "AddressSanitizer and UndefinedBehaviorSanitizer build"
  "portable POSIX build (the fallbacks macOS uses)" "the Windows build under Wine"
  "fuzzing, ${FUZZ_SECONDS:-60} s per target")
for i in "${!stages[@]}"; do
  echo "== ${titles[$i]}"
  begin=$(date +%s)
  if ! (set -e; "${stages[$i]}"); then
    echo "== FAILED: ${titles[$i]}"
    for ((j = i + 1; j < ${#stages[@]}; j++)); do echo "== not run: ${titles[$j]}"; done
    exit 1
  fi
  echo "== ${titles[$i]}: $(($(date +%s) - begin)) s"
done
echo "== all stages passed"
