#!/bin/bash
# Builds the programs and runs the whole test suite twice: an optimised build,
# then a build under AddressSanitizer and UndefinedBehaviorSanitizer; then
# fuzzes both modes for a bounded time (FUZZ_SECONDS per target, default 60).
# Installs what the tests need on Debian when it is missing and we are root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ libgtest-dev libfreetype-dev opentype-sanitizer python3-fonttools libharfbuzz-bin
  fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-wqy-zenhei clang libclang-rt-14-dev
  man-db groff-base dpkg-dev g++-mingw-w64-x86-64 wine64)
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

echo "== optimised build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

echo "== the Windows build under Wine"
bash tests/windows.sh build/quorvane

echo "== fuzzing, ${FUZZ_SECONDS:-60} s per target"
bash fuzz/run.sh "${FUZZ_SECONDS:-60}" build/tests/quorvane_tests
