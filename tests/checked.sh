# Sourced by the real-font scripts. checked COMMAND ARG...: runs COMMAND, a
# check of files the tool wrote (a validator: the OpenType sanitizer,
# FreeType, fontTools, HarfBuzz), unless the same check passed on the same
# bytes before. Where QUORVANE_CHECKED names a folder (tests/run_all.sh gives
# one to every build of a run, and CI to the ARM64 programs after it), a
# check that passes leaves a key there: a hash of the calling script, the
# command, its arguments, and the bytes of every file among them. A later
# build whose tool wrote the same bytes finds the key and does not repeat
# the check; one byte changed anywhere, and the check runs. The validators
# give the same verdict on the same bytes, so each build still has every
# file it wrote checked, while the tool under test runs and writes every
# file in every build. Call it as a statement (not in a condition), so that
# the check's own failures stop the script.
checked_reused=0
checked_script=$(sha256sum <"$0" | cut -c1-64)
checked() {
  if [ -z "${QUORVANE_CHECKED:-}" ]; then
    "$@"
    return
  fi
  local key arg
  key=$({
    echo "$checked_script"
    for arg in "$@"; do
      if [ -f "$arg" ]; then sha256sum <"$arg"; else printf '%s\n' "$arg"; fi
    done
  } | sha256sum | cut -c1-64)
  if [ -e "$QUORVANE_CHECKED/$key" ]; then
    checked_reused=$((checked_reused + 1))
    return 0
  fi
  "$@"
  : >"$QUORVANE_CHECKED/$key"
}
# checked_note: what was not repeated, for the script's last line.
checked_note() {
  [ "$checked_reused" = 0 ] || echo " ($checked_reused checks passed before on the same bytes, not repeated)"
}
