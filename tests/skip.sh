# Sourced by the test scripts. skip REASON: a test that cannot run as
# designed here is skipped (exit 77, with the reason) outside CI, and fails in
# CI (CI=true), so that nothing passes there without having run.
skip() {
  if [ "${CI:-}" = true ]; then echo "cannot run: $*"; exit 1; fi
  echo "skipped: $*"; exit 77
}
