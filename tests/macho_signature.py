#!/usr/bin/env python3
"""Checks each slice of a Mach-O program (thin or universal): where it is
signed, the code directory's hash of every page matches the slice's bytes,
as the kernel checks them on Apple silicon before it runs the code; an arm64
slice must be signed. Also reports what a strip leaves: the number of
debugging symbols (stabs).

usage: macho_signature.py PROGRAM    (exit 1 with the reason on the first mismatch)
"""
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
LC_SYMTAB = 0x2
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
N_STAB = 0xE0
CPU_TYPE_ARM64 = 0x100000C
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def slices(data):
    """(offset, size) of each architecture's slice."""
    if struct.unpack_from(">I", data)[0] == FAT_MAGIC:
        count = struct.unpack_from(">I", data, 4)[0]
        for i in range(count):
            _, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            yield offset, size
    else:
        yield 0, len(data)


def check_slice(data, base):
    magic, cputype, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, base)
    if magic != MH_MAGIC_64:
        raise ValueError(f"slice at {base}: not a 64-bit Mach-O file")
    signature = None
    stabs = 0
    at = base + 32
    for _ in range(ncmds):
        cmd, cmdsize = struct.unpack_from("<II", data, at)
        if cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, at + 8)
        elif cmd == LC_SYMTAB:
            symoff, nsyms, _, _ = struct.unpack_from("<IIII", data, at + 8)
            for i in range(nsyms):
                if data[base + symoff + 16 * i + 4] & N_STAB:
                    stabs += 1
        at += cmdsize
    if signature is None:
        if cputype == CPU_TYPE_ARM64:
            raise ValueError(f"cpu {cputype:#x}: not signed")
        return cputype, stabs, False  # Intel Macs run unsigned code
    dataoff, datasize = signature
    blob = base + dataoff
    magic, _, count = struct.unpack_from(">III", data, blob)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise ValueError(f"cpu {cputype:#x}: no embedded signature")
    checked = 0
    for i in range(count):
        _, offset = struct.unpack_from(">II", data, blob + 12 + 8 * i)
        cd = blob + offset
        if struct.unpack_from(">I", data, cd)[0] != CSMAGIC_CODEDIRECTORY:
            continue
        (_, _, _, _, hash_offset, _, _, code_slots, code_limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", data, cd)
        page = 1 << page_shift
        hash_function = HASHES[hash_type]
        for slot in range(code_slots):
            start = slot * page
            piece = data[base + start:base + min(start + page, code_limit)]
            want = data[cd + hash_offset + slot * hash_size:cd + hash_offset + (slot + 1) * hash_size]
            if hash_function(piece).digest()[:hash_size] != want:
                raise ValueError(f"cpu {cputype:#x}: page {slot} does not match its signature")
        if code_limit != dataoff:
            raise ValueError(f"cpu {cputype:#x}: the signature covers {code_limit} bytes of {dataoff}")
        checked += 1
    if not checked:
        raise ValueError(f"cpu {cputype:#x}: no code directory")
    return cputype, stabs, True


def main():
    with open(sys.argv[1], "rb") as file:
        data = file.read()
    try:
        for offset, _ in slices(data):
            cputype, stabs, signed = check_slice(data, offset)
            state = "every page matches its signature" if signed else "not signed"
            print(f"cpu {cputype:#x}: {state}; {stabs} debugging symbols")
    except (ValueError, KeyError, struct.error, IndexError) as error:
        print(f"{sys.argv[1]}: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
