#!/usr/bin/env python3
"""Zip archives that are the same bytes every time.

    zip_tree.py pack PARENT TOP OUT.zip   the folder PARENT/TOP, as TOP/...
    zip_tree.py normalize FILE.whl        a wheel rewritten in place

Every entry is dated SOURCE_DATE_EPOCH (at least 1980, the first date a zip
can hold), made on Unix, and given a fixed mode whatever the files' modes
and the builder's umask: folders 0755, programs 0755 (a file whose owner
may run it, or a name in PROGRAMS outside completions/), other files 0644. Entries are in byte
order of their names (pack) or keep the wheel's own order (normalize: its
RECORD lists them, and pip reads the .dist-info last).
"""
import os
import stat
import sys
import time
import zipfile

PROGRAMS = {"quorvane", "allquorvane", "quorvane.exe", "allquorvane.exe"}


def date():
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "0")), 315532800)
    return time.gmtime(epoch)[:6]


def entry(name, mode):
    info = zipfile.ZipInfo(name, date_time=date())
    info.create_system = 3  # Unix: the modes below are read
    info.external_attr = mode << 16
    if not name.endswith("/"):
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def file_mode(name, program):
    """A program: one whose owner may run it, or one of the programs' names
    (not their completions' files, which are named for them)."""
    named = os.path.basename(name) in PROGRAMS and "/completions/" not in "/" + name
    return stat.S_IFREG | (0o755 if program or named else 0o644)


def pack(parent, top, out):
    names = []
    for root, folders, files in os.walk(os.path.join(parent, top)):
        relative = os.path.relpath(root, parent).replace(os.sep, "/")
        names.append((relative + "/", None))
        names.extend((f"{relative}/{name}", os.path.join(root, name)) for name in files)
    with zipfile.ZipFile(out, "w") as archive:
        for name, path in sorted(names):
            if path is None:
                archive.writestr(entry(name, stat.S_IFDIR | 0o755), b"")
            else:
                program = bool(os.stat(path).st_mode & stat.S_IXUSR)
                with open(path, "rb") as file:
                    archive.writestr(entry(name, file_mode(name, program)), file.read(), compresslevel=9)


def normalize(path):
    with zipfile.ZipFile(path) as wheel:
        members = [(info, wheel.read(info)) for info in wheel.infolist()]
    with zipfile.ZipFile(path + ".part", "w") as out:
        for info, data in members:
            program = bool((info.external_attr >> 16) & stat.S_IXUSR)
            out.writestr(entry(info.filename, file_mode(info.filename, program)), data, compresslevel=9)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "pack":
        pack(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "normalize":
        normalize(sys.argv[2])
    else:
        sys.exit(__doc__)
