"""The API: each call runs the bundled ``quorvane`` program once (or twice:
a join or a split, then a listing) and reads what it prints, never the
report meant for people where the program offers a form for programs."""

import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, TextIO, Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_WINDOWS = sys.platform == "win32"


class Error(Exception):
    """A failure of the program, raised for every one.

    ``status``: the program's exit status, -1 (a command line refused), -2
    (an input that cannot be read, is no font or collection of the kind
    needed, is damaged or changed) or -3 (an output that cannot be made,
    written or synced, or must not be replaced); 128 + N when the program
    was ended by signal N. ``path`` and ``reason``: the two parts of the
    program's first error line (``PATH: REASON``), which is the message.
    ``lines``: every error line the program printed.
    """

    def __init__(self, status: int, path: str, reason: str, lines: Sequence[str] = ()):
        self.status = status
        self.path = path
        self.reason = reason
        self.lines = list(lines)
        super().__init__(f"{path}: {reason}" if path else reason)


@dataclass(frozen=True)
class Table:
    """One table record of a member, as the collection holds it."""

    tag: str  # four bytes, escaped as the listing escapes them (\xHH)
    offset: int
    length: int
    checksum: int
    shared: bool  # another member's record points at the same bytes
    first_member: int  # the first member whose record points at them


@dataclass(frozen=True)
class Member:
    number: int  # from 1
    version: str  # the sfnt version, 8 hexadecimal digits
    outlines: str  # "TrueType", "CFF" or "unknown"
    tables: List[Table] = field(default_factory=list)


@dataclass(frozen=True)
class Description:
    """What ``quorvane --list`` shows of a collection."""

    members: List[Member]
    member_count: int  # the members the collection holds
    records: int  # table records of the members described
    stored: int  # distinct tables they point at
    table_bytes: int  # the bytes of those tables
    saved_bytes: int  # the table bytes that sharing saves


def _program() -> str:
    name = "quorvane.exe" if _WINDOWS else "quorvane"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_bin", name)
    if not os.path.isfile(path):
        raise Error(-2, path, "the package's program is missing: reinstall quorvane")
    return path


def _argument(path: PathLike) -> Union[str, bytes]:
    """A path as the program gets it: bytes as they stand on POSIX systems,
    text on Windows (whose programs take UTF-16 arguments)."""
    path = os.fspath(path)
    return os.fsdecode(path) if _WINDOWS else os.fsencode(path)


def _as_bytes(path: PathLike) -> bytes:
    """A path as the program reads it from a list: bytes on POSIX systems,
    UTF-8 on Windows."""
    return os.fsencode(os.fspath(path))


def _unescape(shown: bytes) -> bytes:
    """What the program shows, back to the bytes it stood for: \\xHH is a
    byte, \\\\ a backslash, any other backslash itself."""
    out = bytearray()
    i = 0
    while i < len(shown):
        if shown[i:i + 2] == b"\\x" and re.fullmatch(rb"[0-9A-Fa-f]{2}", shown[i + 2:i + 4]):
            out.append(int(shown[i + 2:i + 4], 16))
            i += 4
        elif shown[i:i + 2] == b"\\\\":
            out.append(0x5C)
            i += 2
        else:
            out.append(shown[i])
            i += 1
    return bytes(out)


def _status(returncode: int) -> int:
    if returncode < 0:  # ended by a signal (POSIX)
        return 128 - returncode
    if returncode > 255:  # Windows gives the 32-bit value
        return returncode - (1 << 32)
    return returncode - 256 if returncode > 127 else returncode


def _failure(result: "subprocess.CompletedProcess[bytes]", known: Iterable[PathLike]) -> Error:
    status = _status(result.returncode)
    lines = result.stderr.decode("utf-8", "replace").splitlines()
    raw_lines = result.stderr.splitlines()
    if not raw_lines:
        return Error(status, "", f"quorvane ended with status {status}", lines)
    first = raw_lines[0]
    known_bytes = {_as_bytes(p) for p in known}
    # The path is what comes before ": "; where a known path holds ": "
    # itself, it is recognised whole.
    cut = first.find(b": ")
    for match in re.finditer(rb": ", first):
        path = _unescape(first[:match.start()])
        if path in known_bytes or re.sub(rb"#[0-9]+$", b"", path) in known_bytes:
            cut = match.start()
            break
    if cut < 0:
        return Error(status, "", lines[0], lines)
    path = os.fsdecode(_unescape(first[:cut]))
    reason = first[cut + 2:].decode("utf-8", "replace")
    return Error(status, path, reason, lines)


def _run(arguments: List[Union[str, bytes]], known: Iterable[PathLike], stdin: bytes = b"",
         report: Optional[TextIO] = None) -> "subprocess.CompletedProcess[bytes]":
    result = subprocess.run([_program()] + arguments, input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=False)
    if report is not None:
        report.write(result.stdout.decode("utf-8", "replace"))
    if result.returncode != 0:
        raise _failure(result, known)
    return result


def describe(collection: PathLike, *, members: Optional[Iterable[int]] = None) -> Description:
    """What ``quorvane --list --json COLLECTION`` shows, as objects.

    >>> d = quorvane.describe("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")
    >>> len(d.members), d.members[0].outlines, d.members[0].tables[0].tag
    (10, 'CFF', 'BASE')

    ``members``: only these (numbers from 1). A damaged collection or member
    raises :class:`Error` (-2).
    """
    arguments: List[Union[str, bytes]] = ["--list", "--json"]
    if members is not None:
        arguments += ["--member", ",".join(str(int(m)) for m in members)]
    arguments += ["--", _argument(collection)]
    result = _run(arguments, [collection])
    document = json.loads(result.stdout.decode("utf-8"))
    return Description(
        members=[
            Member(
                number=m["number"],
                version=m["version"],
                outlines=m["outlines"],
                tables=[Table(t["tag"], t["offset"], t["length"], t["checksum"], t["shared"],
                              t["first_member"]) for t in m["tables"]],
            ) for m in document["members"]
        ],
        member_count=document["member_count"],
        records=document["records"],
        stored=document["stored"],
        table_bytes=document["table_bytes"],
        saved_bytes=document["saved_bytes"],
    )


def join(collection: PathLike, fonts: Iterable[PathLike], *,
         share: Optional[Mapping[str, int]] = None, sync: bool = True,
         report: Optional[TextIO] = None) -> Description:
    """Joins ``fonts`` into ``collection`` (make mode) and describes it.

    >>> quorvane.join("family.ttc", ["Regular.ttf", "Bold.ttf"], sync=False)

    ``fonts``: font files in order (collections among them give their
    members), any number of them: the names reach the program through a
    pipe, not its command line. ``share``: ``{tag: font_number}``, every
    font that has the table gets that font's (``--share``; the program does
    not check that the table suits every font). ``sync=False``: do not wait
    for the disk (``--no-sync``). ``report``: a text stream that receives
    the program's report. Returns :func:`describe` of the new collection.
    """
    fonts = list(fonts)
    arguments: List[Union[str, bytes]] = []
    if not sync:
        arguments.append("--no-sync")
    for tag, number in (share or {}).items():
        arguments += ["--share", f"{tag}={int(number)}"]
    arguments += ["--null", "--fonts-from", "-", "--", _argument(collection)]
    names = b"".join(_as_bytes(font) + b"\0" for font in fonts)
    _run(arguments, [collection] + fonts, stdin=names, report=report)
    return describe(collection)


_MEMBER_LINE = re.compile(rb"^Font #([0-9]+): (.*)$")


def split(collection: PathLike, *, members: Optional[Iterable[int]] = None, sync: bool = True,
          report: Optional[TextIO] = None) -> List[str]:
    """Splits ``collection`` into one font file per member (break mode).

    >>> quorvane.split("family.ttc", members=[2])
    ['family002.ttf']

    ``members``: only these (numbers from 1, ``--member``). Returns the
    paths written, in member order (members with CFF outlines end in
    ``.otf``). ``sync`` and ``report`` as for :func:`join`.
    """
    arguments: List[Union[str, bytes]] = []
    if not sync:
        arguments.append("--no-sync")
    if members is not None:
        chosen = sorted({int(m) for m in members})
        if not chosen:
            return []
        arguments += ["--member", ",".join(str(m) for m in chosen)]
    arguments += ["--", _argument(collection)]
    result = _run(arguments, [collection], report=report)
    written: List[str] = []
    for line in result.stdout.splitlines():
        match = _MEMBER_LINE.match(line)
        if match:
            written.append(os.fsdecode(_unescape(match.group(2))))
    return written
