# Sourced by the scripts that run ARM64 programs on this x86_64 machine.
# use_qemu_aarch64: lets the kernel start ARM64 programs through
# qemu-aarch64-static (Debian's qemu-user-static), as Debian's binfmt set-up
# would: the binfmt_misc file system mounted and the qemu-aarch64 entry
# registered from the package's own line, each only where missing. Programs
# started by the programs under test (the launcher starts the tool) run the
# same way. restore_qemu_aarch64 undoes exactly what was done: call it from
# the EXIT trap. Needs root.
qemu_mounted=0
qemu_registered=0
binfmt=/proc/sys/fs/binfmt_misc
use_qemu_aarch64() {
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    qemu_mounted=1
  fi
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf >"$binfmt/register"
    qemu_registered=1
  fi
  [ "$(head -n 1 "$binfmt/qemu-aarch64")" = enabled ]
}
restore_qemu_aarch64() {
  if [ "$qemu_registered" = 1 ]; then echo -1 >"$binfmt/qemu-aarch64" || true; fi
  if [ "$qemu_mounted" = 1 ]; then umount "$binfmt" || true; fi
}
