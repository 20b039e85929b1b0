"""The API: each call runs the bundled ``quorvane`` program (once, or once
for each share of a list too long for one command line) and reads the JSON
document it prints about the job it did, never the report meant for people
and never the files it wrote."""

import json
import numbers
import os
import re
import shutil
import tempfile
from typing import (Any, Dict, Iterable, List, Mapping, Optional, Sequence, TextIO, Tuple,
                    Union, overload)

from . import _run
from ._errors import Error
from ._run import Argument
from ._values import Description, Members, _Builder, _with_sources

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A font for join: a path, or the font itself (its bytes, a binary file
# open for reading, or an object with save(file) such as a fontTools TTFont).
FontInput = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview,
                  Any]

_LARGEST = 0xFFFFFFFF


# --- Arguments: a caller's mistake is a TypeError or ValueError, raised
# before anything runs.

def _path(value: Any, what: str, *, bytes_allowed: bool = True) -> Tuple[Argument, str]:
    """A path as the program gets it (bytes as they stand on POSIX systems,
    text on Windows, whose programs take UTF-16), and as the caller sees it."""
    if isinstance(value, os.PathLike) or isinstance(value, str) or (
            bytes_allowed and isinstance(value, bytes)):
        raw = os.fspath(value)
    else:
        kinds = "str, bytes or os.PathLike" if bytes_allowed else "str or os.PathLike"
        raise TypeError(f"{what}: expected a path ({kinds}), not {type(value).__name__}")
    if not isinstance(raw, (str, bytes)):
        raise TypeError(f"{what}: os.fspath() gave {type(raw).__name__}")
    if len(raw) == 0:
        raise ValueError(f"{what}: the name is empty")
    if ("\0" if isinstance(raw, str) else b"\0") in raw:
        raise ValueError(f"{what}: embedded null byte")
    return (os.fsdecode(raw) if _run.WINDOWS else os.fsencode(raw)), os.fsdecode(raw)


def _number(value: Any, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what}: {value!r} is not a number (an int from 1)")
    if not 1 <= value <= _LARGEST:
        raise ValueError(f"{what}: {value} is not a number from 1 to {_LARGEST}")
    return int(value)


def _members(members: Any) -> List[Argument]:
    """Member numbers as the program takes them, each once, in order."""
    if isinstance(members, (str, bytes)) or not isinstance(members, Iterable):
        raise TypeError("members: expected an iterable of member numbers (ints from 1)")
    chosen = {_number(m, "members") for m in members}
    return [str(m) for m in sorted(chosen)]


def _shares(share: Any) -> List[Tuple[str, str]]:
    """Each ``--share`` value, with the name the caller gave it."""
    if share is None:
        return []
    if not isinstance(share, Mapping):
        raise TypeError("share: expected a mapping {tag: font number}")
    seen: Dict[str, str] = {}
    out = []
    for tag, number in share.items():
        if not isinstance(tag, str):
            raise TypeError(f"share: the tag {tag!r} is not a str")
        if not 1 <= len(tag) <= 4 or not all(" " <= c <= "~" for c in tag):
            raise ValueError(f"share: {tag!r} is not a table tag (one to four printable ASCII "
                             "characters)")
        padded = tag.ljust(4)
        if padded in seen:
            raise ValueError(f"share: {seen[padded]!r} and {tag!r} are the same tag")
        seen[padded] = tag
        out.append((f"{tag}={_number(number, f'share[{tag!r}]')}", f"share[{tag!r}]"))
    return out


def _fonts(fonts: Any) -> List[Tuple[str, Any]]:
    """Each font as ("path", (argument, shown)) or ("data", writer)."""
    if isinstance(fonts, (str, bytes, bytearray, memoryview)) or isinstance(fonts, os.PathLike):
        raise TypeError("fonts: expected an iterable of fonts (paths, font bytes, binary files "
                        f"or objects with save(file)), not one {type(fonts).__name__}")
    if not isinstance(fonts, Iterable):
        raise TypeError(f"fonts: expected an iterable of fonts, not {type(fonts).__name__}")
    out: List[Tuple[str, Any]] = []
    for i, font in enumerate(fonts):
        what = f"fonts[{i}]"
        if isinstance(font, (str, os.PathLike)):
            out.append(("path", _path(font, what)))
        elif isinstance(font, (bytes, bytearray, memoryview)):
            data = bytes(font)
            out.append(("data", lambda file, data=data: file.write(data)))
        elif callable(getattr(font, "save", None)):
            out.append(("data", font.save))
        elif callable(getattr(font, "read", None)):
            out.append(("data", lambda file, font=font, what=what: file.write(_read(font, what))))
        else:
            raise TypeError(f"{what}: expected a path (str or os.PathLike), font bytes, a binary "
                            f"file or an object with save(file), not {type(font).__name__}")
    return out


def _read(file: Any, what: str) -> bytes:
    data = file.read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what}: a file open in binary mode was expected; read() gave "
                        f"{type(data).__name__}")
    return bytes(data)


class _PrivateFolder:
    """A folder of the caller's alone (mode 0700), removed with everything
    in it on every way out."""

    def __init__(self) -> None:
        self.path: Optional[str] = None

    def get(self) -> str:
        if self.path is None:
            try:
                self.path = tempfile.mkdtemp(prefix="quorvane-")
            except OSError as error:
                raise Error(-3, tempfile.gettempdir(), error.strerror or str(error)) from None
        return self.path

    def __enter__(self) -> "_PrivateFolder":
        return self

    def __exit__(self, *exc: Any) -> None:
        if self.path is not None:
            shutil.rmtree(self.path, ignore_errors=True)


# --- The program's JSON documents, as values.

def _document(text: str, shown: str) -> Dict[str, Any]:
    builder = _Builder()

    def hook(fields: Dict[str, Any]) -> Any:
        # Called for each object, innermost first: a table record is packed
        # at once, a member takes the records packed since the one before,
        # and a collection's object the members packed since the one before,
        # so that no object per record or member outlives its reading.
        if "tag" in fields:
            builder.record(fields["tag"], fields["offset"], fields["length"], fields["checksum"],
                           fields["shared"], fields["first_member"])
            return None
        if "tables" in fields:
            origin = None
            if fields.get("source_member") is not None:
                origin = (None, None, fields["source_member"])
            builder.member(fields["number"], fields["version"], fields["outlines"], origin)
            return None
        if "member_count" in fields and isinstance(fields.get("members"), list):
            if any(m is not None for m in fields["members"]):  # a split's: kept as they are
                return fields
            fields["members"] = builder.finish()
        return fields

    try:
        document = json.loads(text, object_hook=hook)
    except ValueError as error:
        raise Error(-2, shown, f"quorvane printed no JSON document: {error}") from None
    if not isinstance(document, dict):
        raise Error(-2, shown, "quorvane printed no JSON document")
    return document


def _description(document: Mapping[str, Any], shown: str,
                 members: Optional[Members] = None) -> Description:
    return Description(shown, document["members"] if members is None else members,
                       document["member_count"], document.get("failed", 0),
                       document["records"], document["stored"], document["table_bytes"],
                       document["saved_bytes"])


def _merged(documents: Sequence[Mapping[str, Any]], shown: str) -> Description:
    """The description of members listed in several runs (a list of member
    numbers too long for one command line), counted as one listing would."""
    first: Dict[Tuple[int, int], int] = {}
    shared = set()
    for document in documents:
        for member in document["members"]:
            for t in member.tables:
                if first.setdefault((t.offset, t.length), member.number) != member.number:
                    shared.add((t.offset, t.length))
    builder = _Builder()
    records = written = 0
    for document in documents:
        for member in document["members"]:
            tables = [(t.tag, t.offset, t.length, t.checksum, (t.offset, t.length) in shared,
                       first[(t.offset, t.length)]) for t in member.tables]
            builder.add(member.number, member.version, member.outlines, tables)
            records += len(tables)
            written += sum(t[2] for t in tables)
    table_bytes = sum(length for (_, length) in first)
    return Description(shown, builder.finish(), documents[0]["member_count"],
                       sum(d.get("failed", 0) for d in documents), records, len(first),
                       table_bytes, written - table_bytes)


# --- Runs.

def _run_json(arguments: Sequence[Argument], names: Dict[bytes, str], shown: str,
              stdin: Optional[bytes] = None) -> Tuple[Optional[Dict[str, Any]], Optional[Error]]:
    """One run: its document, and its failure where it failed."""
    returncode, text, errors = _run.run(arguments, stdin)
    failed = _run.failure(returncode, errors, names) if returncode != 0 else None
    if not text:
        if failed is None:
            failed = Error(-2, shown, "quorvane printed no JSON document")
        return None, failed
    try:
        return _document(text, shown), failed
    except Error:
        if failed is not None:
            return None, failed
        raise


@overload
def describe(collection: PathLike, *, members: Optional[Iterable[int]] = None) -> Description:
    ...


@overload
def describe(collection: Iterable[PathLike], *, members: None = None) -> List[Description]:
    ...


def describe(collection: Any, *, members: Optional[Iterable[int]] = None) -> Any:
    """What ``quorvane --list --json`` shows of a collection, as values; of
    a list of collections, a list of them, from one run of the program.

    ``members``: only these (numbers from 1) of one collection. A damaged
    collection or member raises :class:`Error` (-2).
    """
    if isinstance(collection, (str, bytes, os.PathLike)):
        return _describe_one(collection, members)
    if members is not None:
        raise ValueError("members: chooses members of one collection, not of a list")
    if not isinstance(collection, Iterable):
        raise TypeError("collection: expected a path or an iterable of paths, not "
                        f"{type(collection).__name__}")
    paths = [_path(p, f"collection[{i}]") for i, p in enumerate(collection)]
    names = _run.names_of(paths)
    results: List[Description] = []
    for group in _run.batches([argument for argument, _ in paths]):
        shown = [paths[len(results) + i][1] for i in range(len(group))]
        document, failed = _run_json(["--list", "--json", "--"] + group, names, shown[0])
        if failed is not None:
            raise failed
        assert document is not None
        entries = document["collections"] if len(group) > 1 else [document]
        if len(entries) != len(group):
            raise Error(-2, shown[0], "quorvane described another number of collections")
        for entry, name in zip(entries, shown):
            if "error" in entry:
                raise Error(-2, name, str(entry["error"]))
            results.append(_description(entry, name))
    return results


_NO_SUCH_MEMBER = re.compile(r"there is no font #([0-9]+): the collection holds ([0-9]+)$")


def _in_members_terms(failed: Error) -> Error:
    """A member number past the last, said of the ``members`` argument
    rather than of the program's option."""
    found = _NO_SUCH_MEMBER.match(failed.reason)
    if not found:
        return failed
    return Error(failed.status, failed.path,
                 f"members: {found.group(1)} is past the last member (the collection holds "
                 f"{found.group(2)})", failed.lines)


def _describe_one(collection: PathLike, members: Optional[Iterable[int]]) -> Description:
    argument, shown = _path(collection, "collection")
    names = _run.names_of([(argument, shown)])
    groups: List[List[Argument]] = [[]]
    if members is not None:
        groups = _run.batches(_members(members))
        if not groups:
            raise ValueError("members: names no member (None describes them all)")
    documents = []
    for group in groups:
        chosen: List[Argument] = ["--member", ",".join(map(str, group))] if group else []
        document, failed = _run_json(["--list", "--json"] + chosen + ["--", argument], names,
                                     shown)
        if failed is not None:
            raise _in_members_terms(failed)
        documents.append(document)
    if len(documents) == 1:
        return _description(documents[0], shown)
    return _merged(documents, shown)


def join(collection: PathLike, fonts: Iterable[FontInput], *,
         share: Optional[Mapping[str, int]] = None, share_glyphs: bool = False,
         sync: bool = True, report: Optional[TextIO] = None) -> Description:
    """Joins ``fonts`` into ``collection`` (make mode) and describes what
    was written, from the program's own account of it (the file is not
    read back, so ``/dev/null`` and a FIFO work as targets).

    ``fonts``: in order, any number of them, each a path (``str`` or
    ``os.PathLike``; a collection gives its members), font bytes, a binary
    file open for reading, or an object with ``save(file)`` such as a
    fontTools ``TTFont``; fonts in memory are written to a private temporary
    folder, removed on every way out. The names reach the program through a
    pipe with their count, so a list cut short is refused, never joined.
    ``share``: ``{tag: font_number}``, every font that has the table gets
    that font's (the program does not check that the table suits every
    font). ``share_glyphs=True``: store each glyph that TrueType fonts hold
    alike once, every member kept as its font with its glyphs renumbered
    (``--share-glyphs``, layout tables included; fonts with tables it cannot
    renumber, such as ``CFF ``, are refused); not with ``share``. ``sync=False``: do not wait
    for the disk. ``report``: a text stream that receives report lines made
    from the result.
    """
    target, shown = _path(collection, "collection")
    inputs = _fonts(fonts)
    shares = _shares(share)
    if not inputs:
        raise ValueError("fonts: names no font")
    if not isinstance(share_glyphs, bool):
        raise TypeError("share_glyphs: expected True or False")
    if share_glyphs and shares:
        raise ValueError("share_glyphs: a forced share (share) cannot go with renumbered glyphs")
    arguments: List[Argument] = [] if sync else ["--no-sync"]
    if share_glyphs:
        arguments.append("--share-glyphs")
    names: List[Tuple[Argument, str]] = [(target, shown)]
    for value, name in shares:
        arguments += ["--share", value]
        tag = value[:value.rindex("=")]
        names += [(tag, name), (tag.ljust(4), name)]
    sources: List[Optional[str]] = []
    shown_inputs: List[str] = []
    with _PrivateFolder() as folder:
        listed = []
        for i, (kind, font) in enumerate(inputs):
            if kind == "path":
                argument, source = font
                names.append((argument, source))
                sources.append(source)
                shown_inputs.append(source)
            else:
                argument = os.path.join(folder.get(), f"{i:06d}.font")
                try:
                    with open(argument, "xb") as file:
                        font(file)
                except OSError as error:
                    raise Error(-3, argument, error.strerror or str(error)) from None
                names.append((argument, f"fonts[{i}]"))
                sources.append(None)
                shown_inputs.append(f"fonts[{i}]")
            listed.append(os.fsencode(argument) + b"\0")
        arguments += ["--json", "--null", "--fonts-count", str(len(listed)), "--fonts-from", "-",
                      "--", target]
        document, failed = _run_json(arguments, _run.names_of(names), shown, b"".join(listed))
    if failed is not None:
        if share_glyphs and "(--share-glyphs)" in failed.reason:
            # The refusal in the caller's terms: the argument, not the option.
            failed = Error(failed.status, failed.path,
                           failed.reason.replace("(--share-glyphs)", "(share_glyphs=True)"),
                           failed.lines)
        raise failed
    assert document is not None
    result = _description(document, shown, _sourced(document["members"], sources, shown))
    if report is not None:
        _report_join(report, result, shown_inputs)
    return result


def _sourced(members: Members, sources: Sequence[Optional[str]], shown: str) -> Members:
    """The members, each with the input it came from: a font gives one
    member, a collection its members numbered from 1, all in the order
    given."""
    origins = []
    i = -1
    for member in members:
        if member.source_member is None or member.source_member == 1:
            i += 1
        if i >= len(sources):
            break
        origins.append((i, sources[i], member.source_member))
    if i != len(sources) - 1 or len(origins) != len(members):
        raise Error(-2, shown, f"quorvane joined {len(members)} members, which do not match the "
                    f"{len(sources)} fonts given")
    return _with_sources(members, origins)


def _report_join(report: TextIO, result: Description, shown: Sequence[str]) -> None:
    for member in result.members:
        name = shown[member.input or 0]
        if member.source_member is not None:
            name += f"#{member.source_member}"
        report.write(name + ":\t" + "".join(
            f"{t.tag}({'unique' if t.first_member == member.number else 'shared'})\t"
            for t in member.tables) + "\n\n")
    report.write(f"{result.path}:\tOk.\n\n")


def split(collection: PathLike, *, members: Optional[Iterable[int]] = None,
          directory: Optional[PathLike] = None, sync: bool = True,
          report: Optional[TextIO] = None) -> List[str]:
    """Splits ``collection`` into one font file per member (break mode).

    ``members``: only these (numbers from 1). ``directory``: the folder the
    members are written into (by default the collection's); the names stay
    as they are, and a file of that name is replaced. Returns the paths
    written, in member order (members with CFF outlines end in ``.otf``).
    ``sync`` and ``report`` as for :func:`join`.
    """
    argument, shown = _path(collection, "collection")
    names = [(argument, shown)]
    fixed: List[Argument] = [] if sync else ["--no-sync"]
    if directory is not None:
        folder, folder_shown = _path(directory, "directory")
        fixed += ["--directory", folder]
        names.append((folder, folder_shown))
    groups: List[List[Argument]] = [[]]
    if members is not None:
        groups = _run.batches(_members(members))
        if not groups:
            return []
    written: List[str] = []
    first_failure: Optional[Error] = None
    for group in groups:
        chosen: List[Argument] = ["--member", ",".join(map(str, group))] if group else []
        document, failed = _run_json(fixed + chosen + ["--json", "--", argument],
                                     _run.names_of(names), shown)
        for member in (document or {}).get("members", []):
            if "path" in member:
                path = os.fsdecode(_run.unescape(member["path"].encode("utf-8", "surrogatepass")))
                written.append(path)
                if report is not None:
                    report.write(f"Font #{member['number']}: {path}\n")
        first_failure = first_failure or failed
    if first_failure is not None:
        raise _in_members_terms(first_failure)
    if report is not None:
        report.write("Ok.\n\n")
    return written


def extract(collection: PathLike, members: Optional[Iterable[int]] = None) -> List[bytes]:
    """The complete font of each member (of ``members`` only, numbers from
    1), as bytes: the bytes :func:`split` writes, through a private
    temporary folder that is removed on every way out.

    >>> quorvane.join("family.ttc", ["Regular.ttf", "Bold.ttf"], sync=False).member_count
    2
    >>> from fontTools.ttLib import TTFont
    >>> TTFont(io.BytesIO(quorvane.extract("family.ttc", [2])[0]))["name"].getDebugName(2)
    'Bold'
    """
    with _PrivateFolder() as folder:
        paths = split(collection, members=members, directory=folder.get(), sync=False)
        out = []
        for path in paths:
            try:
                with open(path, "rb") as file:
                    out.append(file.read())
            except OSError as error:
                raise Error(-2, path, error.strerror or str(error)) from None
        return out
