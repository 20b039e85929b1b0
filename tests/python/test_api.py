"""The Python layer, installed in a fresh environment: each call against what
the program writes, what fontTools reads, and what the program reports."""

import io
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

import quorvane

DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu")
NOTO_CJK = pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")


def need(path):
    if not path.exists():
        if os.environ.get("CI") == "true":
            pytest.fail(f"{path} is not installed (fonts-dejavu-core, fonts-noto-cjk)")
        pytest.skip(f"{path} is not installed")
    return path


@pytest.fixture
def fonts(tmp_path):
    """Two DejaVu faces copied into the test's folder."""
    names = []
    for face in ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf"):
        shutil.copy(need(DEJAVU / face), tmp_path / face)
        names.append(tmp_path / face)
    return names


def font_bytes(tables):
    """A minimal font: the offset table, then each (tag, data) padded to 4."""
    count = len(tables)
    out = bytearray(struct.pack(">IHHHH", 0x00010000, count, 16, 0, 0))
    offset = 12 + 16 * count
    data = bytearray()
    for tag, body in tables:
        total = sum(struct.unpack(">%dI" % ((len(body) + 3) // 4), body.ljust((len(body) + 3) // 4 * 4, b"\0")))
        out += tag + struct.pack(">III", total & 0xFFFFFFFF, offset + len(data), len(body))
        data += body + b"\0" * (-len(body) % 4)
    return bytes(out + data)


def test_join_split_and_describe(tmp_path, fonts):
    collection = tmp_path / "sans.ttc"
    report = io.StringIO()
    info = quorvane.join(collection, fonts, report=report)
    assert "sans.ttc:\tOk." in report.getvalue()
    assert info.member_count == 2 and len(info.members) == 2
    assert [m.number for m in info.members] == [1, 2]
    assert info.members[0].version == "00010000" and info.members[0].outlines == "TrueType"
    # DejaVu Sans and its bold share FFTM and gasp.
    shared = {t.tag for t in info.members[1].tables if t.shared}
    assert {"FFTM", "gasp"} <= shared
    assert all(t.first_member == 1 for t in info.members[1].tables if t.shared)
    assert info.records == sum(len(m.tables) for m in info.members)
    assert info.saved_bytes == sum(t.length for t in info.members[1].tables
                                   if t.shared and t.first_member == 1)

    written = quorvane.split(collection)
    assert written == [str(tmp_path / "sans001.ttf"), str(tmp_path / "sans002.ttf")]
    assert pathlib.Path(written[0]).read_bytes() == fonts[0].read_bytes()
    os.remove(written[1])
    assert quorvane.split(collection, members=[2]) == [str(tmp_path / "sans002.ttf")]
    assert pathlib.Path(written[1]).read_bytes() == fonts[1].read_bytes()
    assert quorvane.split(collection, members=[]) == []


def test_sync_off_and_share(tmp_path, fonts):
    collection = tmp_path / "forced.ttc"
    info = quorvane.join(collection, fonts, share={"gasp": 2}, sync=False)
    gasp = [next(t for t in m.tables if t.tag == "gasp") for m in info.members]
    assert gasp[0].offset == gasp[1].offset and gasp[0].shared


def test_describe_matches_fonttools_on_a_real_collection():
    ttLib = pytest.importorskip("fontTools.ttLib")
    path = need(NOTO_CJK)
    info = quorvane.describe(path)
    reference = ttLib.TTCollection(str(path), lazy=True)
    assert info.member_count == len(reference.fonts) == len(info.members)
    for member, font in zip(info.members, reference.fonts):
        entries = font.reader.tables
        assert member.outlines == "CFF"
        assert [t.tag for t in member.tables] == [str(tag) for tag in entries.keys()]
        for table in member.tables:
            entry = entries[table.tag]
            assert (table.offset, table.length, table.checksum) == (
                entry.offset, entry.length, entry.checkSum)
    # Shared ranges, counted independently.
    uses = {}
    for member in info.members:
        for table in member.tables:
            uses.setdefault((table.offset, table.length), set()).add(member.number)
    for member in info.members:
        for table in member.tables:
            assert table.shared == (len(uses[(table.offset, table.length)]) > 1)
    assert info.stored == len(uses)
    assert quorvane.describe(path, members=[3]).members[0].number == 3


@pytest.mark.parametrize("case", ["missing_input", "damaged_collection", "refused_target",
                                  "no_such_member", "no_such_member_described",
                                  "not_a_collection"])
def test_errors(tmp_path, fonts, case):
    if case == "missing_input":
        with pytest.raises(quorvane.Error) as caught:
            quorvane.join(tmp_path / "out.ttc", [fonts[0], tmp_path / "missing.ttf"])
        expected = (-2, str(tmp_path / "missing.ttf"), "No such file or directory")
    elif case == "damaged_collection":
        damaged = tmp_path / "damaged.ttc"
        damaged.write_bytes(b"ttcf\0\1\0\0\0\0\0\5" + b"\0" * 8)
        with pytest.raises(quorvane.Error) as caught:
            quorvane.split(damaged)
        expected = (-2, str(damaged),
                    "damaged collection: offset array extends beyond the end of the file")
    elif case == "refused_target":
        # A font where the collection belongs (`quorvane *.ttf`) is not replaced.
        with pytest.raises(quorvane.Error) as caught:
            quorvane.join(fonts[1], [fonts[0]])
        expected = (-3, str(fonts[1]), "is a TrueType font, not replaced by a collection")
    elif case.startswith("no_such_member"):
        # Said of the argument, not of the program's --member.
        collection = tmp_path / "c.ttc"
        quorvane.join(collection, fonts, sync=False)
        with pytest.raises(quorvane.Error) as caught:
            if case == "no_such_member":
                quorvane.split(collection, members=[1, 3])
            else:
                quorvane.describe(collection, members=[3])
        expected = (-2, str(collection),
                    "members: 3 is past the last member (the collection holds 2)")
    else:
        with pytest.raises(quorvane.Error) as caught:
            quorvane.describe(fonts[0])
        expected = (-2, str(fonts[0]), "Not a TTC file")
    error = caught.value
    assert (error.status, error.path, error.reason) == expected
    assert str(error) == f"{expected[1]}: {expected[2]}"
    assert not list(tmp_path.glob(".quorvane-*"))


def test_path_like_and_names_in_any_script(tmp_path, fonts):
    folder = tmp_path / "шрифты: 字体"
    folder.mkdir()
    names = []
    for i, font in enumerate(fonts):
        name = folder / f"été {i}.ttf"
        shutil.copy(font, name)
        names.append(name)
    if sys.platform != "win32":
        # A name that is not UTF-8 at all, as Linux allows.
        raw = os.path.join(os.fsencode(folder), b"\xff\xfe.ttf")
        shutil.copy(fonts[0], raw)
        names.append(os.fsdecode(raw))
    collection = folder / "collection – 1.ttc"
    info = quorvane.join(collection, names, sync=False)
    assert len(info.members) == len(names)
    written = quorvane.split(os.fsencode(collection) if sys.platform != "win32" else collection)
    assert [os.path.basename(os.fsdecode(w)) for w in written] == [
        f"collection – 1{n:03d}.ttf" for n in range(1, len(names) + 1)]
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(folder / "x.ttc", [folder / "no: such.ttf"])
    assert caught.value.path == str(folder / "no: such.ttf")


def test_twenty_thousand_fonts_with_long_names(tmp_path):
    folder = tmp_path / ("long" + "x" * 150)
    folder.mkdir()
    names = []
    for i in range(20000):
        name = folder / (f"{i:05d}" + "y" * 40 + ".ttf")
        name.write_bytes(font_bytes([(b"head", b"\0" * 8), (b"glyf", struct.pack(">I", i))]))
        names.append(name)
    assert sum(len(os.fsencode(n)) + 1 for n in names) > 4_000_000  # past any command line
    info = quorvane.join(tmp_path / "many.ttc", names, sync=False)
    assert info.member_count == 20000
    assert info.stored == 20001  # one head for all, one glyf each


def test_json_listing_and_command_line(tmp_path, fonts):
    collection = tmp_path / "c.ttc"
    quorvane.join(collection, fonts, sync=False)
    # A tag of every awkward kind, in a font of its own.
    odd = tmp_path / "odd.ttf"
    odd.write_bytes(font_bytes([(b'\x9b"\\\x00', b"abcd"), (b"head", b"\0" * 8)]))
    quorvane.join(tmp_path / "odd.ttc", [odd], sync=False)
    for path in (collection, tmp_path / "odd.ttc"):
        result = subprocess.run([sys.executable, "-m", "quorvane", "--list", "--json", str(path)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        document = json.loads(result.stdout)  # nothing but the document
        assert result.stderr == b""
        assert set(document) == {"members", "member_count", "failed", "records", "stored",
                                 "table_bytes", "saved_bytes"}
    # Escaped as the listing escapes it: the backslash doubled before an escape.
    shown = '\\x9B"\\\\\\x00'
    assert document["members"][0]["tables"][0]["tag"] == shown
    assert quorvane.describe(tmp_path / "odd.ttc").members[0].tables[0].tag == shown
    # The environment's commands are the programs themselves.
    for program in ("quorvane", "allquorvane"):
        path = shutil.which(program, path=os.path.dirname(sys.executable))
        assert path and open(path, "rb").read(4) in (b"\x7fELF", b"MZ\x90\x00")
    result = subprocess.run([sys.executable, "-m", "quorvane", "--bogus"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    assert result.returncode == 255 and result.stderr == b"--bogus: unknown option\n"
