#!/bin/bash
# The Python package as a user gets it: a fresh virtual environment of
# Debian's Python, the checkout installed offline (pip builds both programs
# with CMake), then the Python layer's own tests, run from outside the
# checkout so that they import what was installed; they run the examples of
# docs/python.md and of the package's docstrings as doctests too
# (tests/python/test_docs.py).
#
# usage: tests/python.sh [WHEEL]   (a built wheel installed instead of the checkout)
set -euo pipefail
what=.
[ $# -gt 0 ] && what=$(realpath "$1")
cd "$(dirname "$0")/.."
source tests/skip.sh
python=/usr/bin/python3
for module in venv pip setuptools wheel pytest; do
  "$python" -c "import $module" 2>/dev/null ||
    skip "Debian's python3-$module is not installed"
done
work=$(mktemp -d)
trap 'rm -rf "$work" build-python python/quorvane.egg-info' EXIT
# Debian's setuptools, wheel and pytest serve the environment: no package
# index is needed.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$what"
cd "$work"
status=0
"$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/tests/python" || status=$?
# pytest's 5 means that it found no test: a failure here.
exit "$status"
