#!/bin/bash
# The README's two set-up commands on a fresh, minimal Debian 12: a root made
# with mmdebstrap (minbase and git, nothing else), the project cloned into it,
# and each command of the README's first code block run there exactly as the
# README gives it, in a bare environment (no locale; CI passed on, so that a
# test that cannot run there fails rather than skips); then the README's
# Debian-package line, verbatim; then each COMMAND given, in the same root
# from the project's folder, in the order given (CI's release steps: the
# release command, its checks, its second build, the ARM64 programs), so that
# the suite and the release run once, on the machine the README set up.
#
# usage: tests/fresh_machine.sh [COMMAND...]   (as root; otherwise it says it skipped)
# Every command's output is printed as it runs, and its time after it. KEEP=1 keeps the root for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)

if [ "$(id -u)" != 0 ]; then
  echo "fresh machine: skipped, it needs root (mmdebstrap, chroot and bind mounts)"
  exit 0
fi
command -v mmdebstrap >/dev/null || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null
}

# The README's first code block, without comments and blank lines: one
# command a line.
mapfile -t commands < <(awk '/^```sh/ { inside = 1; next } /^```/ { if (inside) exit } inside' README.md |
  grep -v '^[[:space:]]*#' | grep -v '^[[:space:]]*$')
[ "${#commands[@]}" -ge 2 ] || { echo "fresh machine: no commands found in README.md"; exit 1; }

work=$(mktemp -d /var/tmp/quorvane-fresh-XXXXXX)
root=$work/root
mounted=()
cleanup() {
  local status=$?
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  if [ "${KEEP:-0}" = 1 ]; then echo "fresh machine: kept $work"; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# This machine's apt sources, so that the root reaches the same mirror.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
  [ -s "$file" ] && sources+=("$file")
done
start=$(date +%s)
echo "== fresh machine: mmdebstrap --variant=minbase (Debian 12) with git"
mmdebstrap --quiet --variant=minbase --include=git \
  --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='Acquire::Check-Date "false"' \
  bookworm "$root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -n 30 "$work/mmdebstrap.log"; echo "fresh machine: mmdebstrap failed"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"

# As on a running machine: /dev/pts too, for programs run on a terminal.
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done

git clone -q "$project" "$root/root/quorvane"
echo "fresh machine: root made and project cloned in $(($(date +%s) - start)) s"

# in_root COMMAND: COMMAND run by bash in the project's folder of the root,
# with nothing of this environment but CI.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb ${CI:+CI="$CI"} /bin/bash -c "cd /root/quorvane && $1" </dev/null
}

n=0
for command in "${commands[@]}"; do
  n=$((n + 1))
  log=$work/command-$n.log
  echo "== fresh machine: command $n: $command"
  begin=$(date +%s)
  status=0
  in_root "$command" 2>&1 | tee "$log" || status=$?
  if [ "$status" != 0 ]; then
    echo "fresh machine: command $n failed with status $status after $(($(date +%s) - begin)) s"
    exit 1
  fi
  echo "fresh machine: command $n passed in $(($(date +%s) - begin)) s"
done
echo "fresh machine: both README commands passed in $(($(date +%s) - start)) s"

# The README's Debian-package line, verbatim, on the machine the commands
# set up: the package builds, declares what it needs, installs, and its
# programs run from PATH.
deb_line=$(grep -o 'cd build && cpack -G DEB && dpkg -i [^`]*' README.md | head -n 1)
[ -n "$deb_line" ] || { echo "fresh machine: no Debian-package line in README.md"; exit 1; }
echo "== fresh machine: $deb_line"
if ! in_root "( $deb_line ) && cd /tmp && quorvane --version && allquorvane --version &&
    dpkg-deb --field /root/quorvane/build/quorvane_*.deb Depends | grep -q libc6" >"$work/deb.log" 2>&1; then
  tail -n 40 "$work/deb.log"
  echo "fresh machine: the Debian package line failed"
  exit 1
fi
echo "fresh machine: the Debian package builds, declares libc6, installs and runs"

# The commands given, on the same machine, from what the README's commands
# left: the release command installs what it needs itself (the cross
# compilers; npm and LLVM for the macOS programs), and so do its checks. The
# root trusts the certificate authorities this machine trusts (a proxy's,
# say), as it uses its apt sources and resolver.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  if [ -x "$root/usr/sbin/update-ca-certificates" ]; then chroot "$root" update-ca-certificates >/dev/null; fi
fi
for command in "$@"; do
  echo "== fresh machine: $command"
  begin=$(date +%s)
  status=0
  in_root "$command" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "fresh machine: $command failed with status $status after $(($(date +%s) - begin)) s"
    exit 1
  fi
  echo "fresh machine: $command passed in $(($(date +%s) - begin)) s"
done
echo "fresh machine: all passed in $(($(date +%s) - start)) s"
