#!/bin/bash
# Builds the programs and runs the whole test suite twice: an optimised build,
# then a build under AddressSanitizer and UndefinedBehaviorSanitizer; then
# fuzzes both modes for a bounded time (FUZZ_SECONDS per target, default 60).
# Installs what the tests need on Debian when it is missing and we are root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ libxxhash-dev libgtest-dev libfreetype-dev opentype-sanitizer python3-fonttools libharfbuzz-bin
  fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-wqy-zenhei fonts-noto-cjk clang libclang-rt-14-dev
  man-db groff-base dpkg-dev g++-mingw-w64-x86-64 wine64 procps)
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

optimised() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
}

sanitized() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON -DQUORVANE_TESTS=ON >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

windows() {
  bash tests/windows.sh build/quorvane
}

fuzzing() {
  bash fuzz/run.sh "${FUZZ_SECONDS:-60}" build/tests/quorvane_tests
}

# Each stage runs in a subshell with -e; the first that fails stops the run,
# and the ones after it say that they did not run.
stages=(optimised sanitized windows fuzzing)
titles=("optimised build" "AddressSanitizer and UndefinedBehaviorSanitizer build"
  "the Windows build under Wine" "fuzzing, ${FUZZ_SECONDS:-60} s per target")
for i in "${!stages[@]}"; do
  echo "== ${titles[$i]}"
  if ! (set -e; "${stages[$i]}"); then
    echo "== FAILED: ${titles[$i]}"
    for ((j = i + 1; j < ${#stages[@]}; j++)); do echo "== not run: ${titles[$j]}"; done
    exit 1
  fi
done
echo "== all stages passed"
