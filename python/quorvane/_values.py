"""The results: immutable, hashable values that print briefly.

A collection of 16 MiB can hold half a million members or a million table
records, so a member keeps its records packed (four 32-bit numbers, a tag
string shared by every record of that tag, and a flag byte each) and makes
:class:`Table` values when they are asked for; equal parts of different
members (their tags, the shared tables' records) are one object.
"""

import sys
from array import array
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

_UINT32 = "I" if array("I").itemsize == 4 else "L"


class _Value:
    """Equality, hashing, immutability and pickling from the fields named
    in ``_fields``."""

    __slots__ = ()
    _fields: Tuple[str, ...] = ()

    def _key(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self._fields)

    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        return self._key() == other._key()  # type: ignore[attr-defined]

    def __ne__(self, other: object) -> bool:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def __hash__(self) -> int:
        return hash(self._key())

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"{type(self).__name__} is immutable")

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (type(self)._restore, self._key())

    @classmethod
    def _restore(cls, *values: Any) -> Any:
        value = object.__new__(cls)
        for name, item in zip(cls._fields, values):
            object.__setattr__(value, name, item)
        return value


class Table(_Value):
    """One table record of a member, as the collection holds it.

    ``tag``: four characters, escaped as the listing escapes them (``\\xHH``
    for a byte outside printable ASCII); ``offset``, ``length``,
    ``checksum``; ``shared``: another member's record points at the same
    bytes; ``first_member``: the first member whose record points at them.
    """

    __slots__ = ("tag", "offset", "length", "checksum", "shared", "first_member")
    _fields = __slots__
    tag: str
    offset: int
    length: int
    checksum: int
    shared: bool
    first_member: int

    def __init__(self, tag: str, offset: int, length: int, checksum: int, shared: bool,
                 first_member: int) -> None:
        for name, value in zip(self._fields,
                               (tag, offset, length, checksum, bool(shared), first_member)):
            object.__setattr__(self, name, value)

    def __repr__(self) -> str:
        return (f"Table({self.tag!r}, offset={self.offset}, length={self.length}, "
                f"checksum=0x{self.checksum:08X}, shared={self.shared}, "
                f"first_member={self.first_member})")


def _pad_tag(tag: str) -> str:
    # The tool's rule: a tag of fewer than four characters ends in blanks.
    return tag + " " * (4 - len(tag)) if len(tag) < 4 else tag


class Member(_Value):
    """One font of a collection.

    ``number`` (from 1), ``version`` (the sfnt version, eight hexadecimal
    digits), ``outlines`` (``"TrueType"``, ``"CFF"`` or ``"unknown"``),
    ``tables`` (its records, in directory order). In a join's result:
    ``input``, the position in ``fonts`` of what it came from (from 0),
    ``source``, that path as given (None for a font given in memory), and
    ``source_member``, its number in that input when the input is a
    collection (else None).
    """

    __slots__ = ("number", "version", "outlines", "_tags", "_numbers", "_shared", "input",
                 "source", "source_member")
    _fields = __slots__
    number: int
    version: str
    outlines: str
    input: Optional[int]
    source: Optional[str]
    source_member: Optional[int]

    def __init__(self, number: int, version: str, outlines: str, tables: Iterable[Table] = (),
                 *, input: Optional[int] = None, source: Optional[str] = None,
                 source_member: Optional[int] = None) -> None:
        records = [(t.tag, t.offset, t.length, t.checksum, t.shared, t.first_member)
                   for t in tables]
        _fill(self, number, version, outlines, records, input, source, source_member)

    @property
    def tables(self) -> Tuple[Table, ...]:
        return tuple(self._table(i) for i in range(len(self._tags)))

    def _table(self, i: int) -> Table:
        n = memoryview(self._numbers).cast(_UINT32)
        return Table(self._tags[i], n[4 * i], n[4 * i + 1], n[4 * i + 2], bool(self._shared[i]),
                     n[4 * i + 3])

    def table(self, tag: str) -> Optional[Table]:
        """The first record of ``tag`` (``"CFF"`` finds ``"CFF "``), or None."""
        if not isinstance(tag, str):
            raise TypeError(f"tag: expected a str, not {type(tag).__name__}")
        try:
            return self._table(self._tags.index(_pad_tag(tag)))
        except ValueError:
            return None

    def _key(self) -> Tuple[Any, ...]:
        return (self.number, self.version, self.outlines, self._tags, self._numbers,
                self._shared, self.input, self.source, self.source_member)

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (Member._restore, tuple(getattr(self, name) for name in self._fields))

    def __repr__(self) -> str:
        where = ""
        if self.input is not None:
            where = f", input={self.input}, source={self.source!r}"
            if self.source_member is not None:
                where += f", source_member={self.source_member}"
        return (f"Member(number={self.number}, outlines={self.outlines!r}, "
                f"version={self.version!r}, tables=<{len(self._tags)} tables>{where})")


def _fill(member: Member, number: int, version: str, outlines: str,
          records: Sequence[Tuple[str, int, int, int, bool, int]], input: Optional[int],
          source: Optional[str], source_member: Optional[int]) -> None:
    numbers = array(_UINT32)
    for record in records:
        numbers.extend((record[1], record[2], record[3], record[5]))
    values = (number, version, outlines, tuple(sys.intern(r[0]) for r in records),
              numbers.tobytes(), bytes(bool(r[4]) for r in records), input, source,
              source_member)
    for name, value in zip(Member._fields, values):
        object.__setattr__(member, name, value)


_TAG_BYTES = 16  # a tag as the program shows it: four bytes, each at most \xHH
Origin = Tuple[Optional[int], Optional[str], Optional[int]]


class _Builder:
    """Members packed as the program's document is read: five numbers a
    member (number, first record, record count, sfnt version, outlines),
    and per record four numbers, the shown tag in 16 bytes and a flag."""

    def __init__(self) -> None:
        self.heads = array(_UINT32)
        self.numbers = array(_UINT32)
        self.tags = bytearray()
        self.flags = bytearray()
        self.outlines: Dict[str, int] = {}
        self.odd: Dict[Tuple[int, int], str] = {}  # (member, field) whose text packs no way
        self.origins: Optional[List[Origin]] = None
        self.start = 0  # the first record of the member being read

    def record(self, tag: str, offset: int, length: int, checksum: int, shared: bool,
               first_member: int) -> None:
        """A table record of the member that :meth:`member` adds next."""
        shown = tag.encode("ascii", "replace")
        if len(shown) > _TAG_BYTES or b"\0" in shown or shown != tag.encode("utf-8"):
            self.odd[(len(self.heads) // 5, len(self.flags) - self.start)] = tag
            shown = b""
        self.tags += shown.ljust(_TAG_BYTES, b"\0")
        self.numbers.extend((offset, length, checksum, first_member))
        self.flags.append(1 if shared else 0)

    def member(self, number: int, version: str, outlines: str,
               origin: Optional[Origin] = None) -> None:
        """A member, whose records are those given since the last one."""
        index = len(self.heads) // 5
        try:
            packed_version = int(version, 16)
            if f"{packed_version:08X}" != version:
                raise ValueError(version)
        except ValueError:
            packed_version = 0
            self.odd[(index, -1)] = version
        self.heads.extend((number, self.start, len(self.flags) - self.start, packed_version,
                           self.outlines.setdefault(outlines, len(self.outlines))))
        self.start = len(self.flags)
        if origin is not None and self.origins is None:
            self.origins = [(None, None, None)] * index
        if self.origins is not None:
            self.origins.append(origin or (None, None, None))

    def add(self, number: int, version: str, outlines: str,
            records: Iterable[Tuple[str, int, int, int, bool, int]],
            origin: Optional[Origin] = None) -> None:
        for record in records:
            self.record(*record)
        self.member(number, version, outlines, origin)

    def finish(self) -> "Members":
        members = Members._packed(self.heads, self.numbers, bytes(self.tags),
                                  bytes(self.flags), tuple(self.outlines), self.odd,
                                  None if self.origins is None else tuple(self.origins))
        self.__init__()  # type: ignore[misc]
        return members


class Members(Sequence[Member]):
    """The members of a description: a sequence of :class:`Member`, kept
    packed and each made when it is read (a collection of 16 MiB can hold
    half a million members). Equal, hashable and picklable as a tuple of
    its members would be."""

    __slots__ = ("_heads", "_numbers", "_tags", "_flags", "_outlines", "_odd", "_origins")

    def __init__(self, members: Iterable[Member] = ()) -> None:
        builder = _Builder()
        for m in members:
            origin = (m.input, m.source, m.source_member)
            builder.add(m.number, m.version, m.outlines,
                        [(t.tag, t.offset, t.length, t.checksum, t.shared, t.first_member)
                         for t in m.tables], origin if origin != (None, None, None) else None)
        other = builder.finish()
        for name in self.__slots__:
            object.__setattr__(self, name, getattr(other, name))

    @classmethod
    def _packed(cls, *values: Any) -> "Members":
        members = object.__new__(cls)
        for name, value in zip(cls.__slots__, values):
            object.__setattr__(members, name, value)
        return members

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("Members is immutable")

    def __len__(self) -> int:
        return len(self._heads) // 5

    def __getitem__(self, index: Any) -> Any:
        if isinstance(index, slice):
            return tuple(self._member(i) for i in range(*index.indices(len(self))))
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("member index out of range")
        return self._member(index)

    def _member(self, index: int) -> Member:
        number, start, count, version, outlines = self._heads[5 * index:5 * index + 5]
        tags = []
        for i in range(count):
            odd = self._odd.get((index, i)) if self._odd else None
            if odd is not None:
                tags.append(odd)
            else:
                at = (start + i) * _TAG_BYTES
                tags.append(sys.intern(self._tags[at:at + _TAG_BYTES].rstrip(b"\0").decode()))
        origin = self._origins[index] if self._origins is not None else (None, None, None)
        shown_version = (self._odd.get((index, -1)) if self._odd else None) or f"{version:08X}"
        return Member._restore(number, shown_version, self._outlines[outlines], tuple(tags),
                               self._numbers[4 * start:4 * (start + count)].tobytes(),
                               self._flags[start:start + count], *origin)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, (Members, tuple, list)):
            return NotImplemented
        return len(self) == len(other) and all(a == b for a, b in zip(self, other))

    def __ne__(self, other: object) -> bool:
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    def __hash__(self) -> int:
        return hash(tuple(self))

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return (Members._packed, tuple(getattr(self, name) for name in self.__slots__))

    def __repr__(self) -> str:
        return f"<{len(self)} members>"


def _with_sources(members: "Members", origins: Sequence[Origin]) -> "Members":
    values = [getattr(members, name) for name in Members.__slots__]
    values[Members.__slots__.index("_origins")] = tuple(origins)
    return Members._packed(*values)


class Description(_Value):
    """A collection as the program describes it.

    ``path``: the collection as given; ``members``; ``member_count``: the
    members the collection holds; ``failed``: members that could not be
    read; ``records``, ``stored``, ``table_bytes``, ``saved_bytes``: the
    table records of the members described, the distinct tables they point
    at, those tables' bytes, and the bytes that sharing saves.
    """

    __slots__ = ("path", "members", "member_count", "failed", "records", "stored",
                 "table_bytes", "saved_bytes")
    _fields = __slots__
    path: str
    members: "Members"
    member_count: int
    failed: int
    records: int
    stored: int
    table_bytes: int
    saved_bytes: int

    def __init__(self, path: str, members: Iterable[Member], member_count: int, failed: int,
                 records: int, stored: int, table_bytes: int, saved_bytes: int) -> None:
        if not isinstance(members, Members):
            members = Members(members)
        values = (path, members, member_count, failed, records, stored, table_bytes,
                  saved_bytes)
        for name, value in zip(self._fields, values):
            object.__setattr__(self, name, value)

    def __repr__(self) -> str:
        return (f"Description({self.path!r}, members=<{len(self.members)} of "
                f"{self.member_count}>, records={self.records}, stored={self.stored}, "
                f"table_bytes={self.table_bytes}, saved_bytes={self.saved_bytes})")


for _class in (Table, Member, Members, Description):
    _class.__module__ = "quorvane"  # as they are imported
