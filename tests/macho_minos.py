#!/usr/bin/env python3
"""Checks that macOS programs start on every macOS their download names.

A wheel's platform tag (macosx_11_0_universal2) tells pip on which macOS
versions and processors to install it; each Mach-O slice's LC_BUILD_VERSION
load command (LC_VERSION_MIN_MACOSX in older files) tells macOS the oldest
version that may run it. They agree when the tag's architectures are the
slices' and each slice's minimum is the tag's version: a later minimum would
let pip install programs that macOS refuses to start.

usage: macho_minos.py wheel WHEEL...           every Mach-O program in each wheel
       macho_minos.py programs VERSION ARCHS PROGRAM...
                                               e.g. programs 11.0 x86_64,arm64 quorvane
Prints one line a slice; exits 1 with the reason on the first disagreement.
"""
import os
import re
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from macho_signature import slices  # noqa: E402

MH_MAGIC_64 = 0xFEEDFACF
FAT_MAGIC = 0xCAFEBABE
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1
CPU_NAMES = {0x1000007: "x86_64", 0x100000C: "arm64"}
# The architectures each of pip's macOS tags names.
TAG_ARCHS = {"universal2": {"x86_64", "arm64"}, "x86_64": {"x86_64"}, "arm64": {"arm64"},
             "intel": {"x86_64"}}


def version(packed):
    """X.Y.Z packed as xxxx.yy.zz, written as X.Y (X.Y.Z when Z is not 0)."""
    major, minor, patch = packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def minimums(data):
    """(architecture, minimum macOS version) of each slice."""
    found = []
    for base, _ in slices(data):
        magic, cputype, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, base)
        if magic != MH_MAGIC_64:
            raise ValueError(f"slice at {base}: not a 64-bit Mach-O file")
        minimum = None
        at = base + 32
        for _ in range(ncmds):
            cmd, cmdsize = struct.unpack_from("<II", data, at)
            if cmd == LC_BUILD_VERSION:
                platform, minos = struct.unpack_from("<II", data, at + 8)
                if platform != PLATFORM_MACOS:
                    raise ValueError(f"cpu {cputype:#x}: built for platform {platform}, not macOS")
                minimum = version(minos)
            elif cmd == LC_VERSION_MIN_MACOSX:
                minimum = version(struct.unpack_from("<I", data, at + 8)[0])
            at += cmdsize
        if minimum is None:
            raise ValueError(f"cpu {cputype:#x}: no minimum macOS version")
        found.append((CPU_NAMES.get(cputype, f"cpu {cputype:#x}"), minimum))
    return found


def check(name, data, wanted_version, wanted_archs):
    found = minimums(data)
    for arch, minimum in found:
        print(f"{name}: {arch}: macOS {minimum} or later")
        if minimum != wanted_version:
            raise ValueError(f"{name}: {arch} needs macOS {minimum}, the download states {wanted_version}")
    archs = {arch for arch, _ in found}
    if archs != wanted_archs:
        raise ValueError(f"{name}: holds {sorted(archs)}, the download states {sorted(wanted_archs)}")


def check_wheel(path):
    with zipfile.ZipFile(path) as wheel:
        info = next(n for n in wheel.namelist() if n.endswith(".dist-info/WHEEL"))
        tags = re.findall(r"^Tag: py3-none-(\S+)$", wheel.read(info).decode(), re.M)
        programs = 0
        for tag in tags:
            match = re.fullmatch(r"macosx_(\d+)_(\d+)_(\w+)", tag)
            if not match or match.group(3) not in TAG_ARCHS:
                raise ValueError(f"{path}: {tag} is not a macOS tag this check knows")
            wanted = f"{match.group(1)}.{match.group(2)}"
            for name in wheel.namelist():
                data = wheel.read(name)
                if len(data) >= 4 and struct.unpack_from(">I", data)[0] in (FAT_MAGIC, 0xCFFAEDFE):
                    check(f"{name} ({tag})", data, wanted, TAG_ARCHS[match.group(3)])
                    programs += 1
        if not tags or not programs:
            raise ValueError(f"{path}: no macOS tag or no Mach-O program")


def main(argv):
    try:
        if len(argv) >= 2 and argv[0] == "wheel":
            for path in argv[1:]:
                check_wheel(path)
        elif len(argv) >= 4 and argv[0] == "programs":
            for path in argv[3:]:
                with open(path, "rb") as file:
                    check(path, file.read(), argv[1], set(argv[2].split(",")))
        else:
            print(__doc__)
            return 2
    except (ValueError, KeyError, struct.error, IndexError, zipfile.BadZipFile) as error:
        print(error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
