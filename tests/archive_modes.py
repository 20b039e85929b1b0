#!/usr/bin/env python3
"""Checks the entries of release archives: every folder 0755, every program
0755, every other file 0644, owned by root where the format records owners
(tar, the .deb's data), and, with --top, everything inside one folder of
that name (so that unpacking never spills into the current folder).

usage: archive_modes.py [--top NAME] ARCHIVE...   (.tar.gz, .zip, .whl, .deb)
Prints each entry that breaks a rule; exits 1 when there is one.
"""
import io
import stat
import sys
import tarfile
import zipfile

PROGRAMS = {"quorvane", "allquorvane", "quorvane.exe", "allquorvane.exe"}


def wanted(name, is_dir):
    if is_dir:
        return 0o755
    # The completions' files are named for the programs they complete.
    program = name.rsplit("/", 1)[-1] in PROGRAMS and "/completions/" not in "/" + name
    return 0o755 if program else 0o644


def tar_entries(data):
    """(name, is_dir, mode, owner) of each entry of a tar (compressed or not)."""
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            if not (member.isdir() or member.isfile()):
                yield member.name, False, None, f"type {member.type!r}"
                continue
            yield member.name, member.isdir(), member.mode, f"{member.uid}:{member.gid}"


def zip_entries(path):
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            mode = info.external_attr >> 16
            if info.create_system != 3 or not mode:
                yield info.filename, info.is_dir(), None, "no Unix mode"
                continue
            yield info.filename, info.is_dir(), stat.S_IMODE(mode), None


def deb_entries(path):
    """The entries of the .deb's data archive (an ar archive's member)."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"!<arch>\n":
        raise ValueError(f"{path}: not an ar archive")
    at = 8
    while at < len(data):
        name = data[at:at + 16].decode().strip().rstrip("/")
        size = int(data[at + 48:at + 58].decode().strip())
        body = data[at + 60:at + 60 + size]
        if name.startswith("data.tar"):
            yield from tar_entries(body)
            return
        at += 60 + size + (size & 1)
    raise ValueError(f"{path}: no data archive")


def main(argv):
    top = None
    if len(argv) >= 2 and argv[0] == "--top":
        top, argv = argv[1], argv[2:]
    wrong = []
    for path in argv:
        if path.endswith((".zip", ".whl")):
            entries = list(zip_entries(path))
        elif path.endswith(".deb"):
            entries = list(deb_entries(path))
        else:
            with open(path, "rb") as file:
                entries = list(tar_entries(file.read()))
        if not entries:
            wrong.append(f"{path}: empty")
        for name, is_dir, mode, owner in entries:
            where = f"{path}: {name}"
            if mode is None:
                wrong.append(f"{where}: {owner}")
                continue
            if mode != wanted(name, is_dir):
                wrong.append(f"{where}: mode {mode:04o}, not {wanted(name, is_dir):04o}")
            if owner is not None and owner != "0:0":
                wrong.append(f"{where}: owned by {owner}, not root")
            if top is not None and name.rstrip("/") != top and not name.startswith(top + "/"):
                wrong.append(f"{where}: outside the folder {top}")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
