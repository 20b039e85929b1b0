# Sourced by the check scripts (tests/windows.sh, tests/release_check.sh): check NAME
# COMMAND... runs one check, reports it as "ok: NAME" or "FAILED: NAME", and
# counts it in $passed or $failed.
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}
