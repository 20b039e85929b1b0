"""The Python layer in a build pipeline: fonts in memory, process pools, the
job's own account of what it wrote, output folders, interrupts, and the line
between a caller's mistake and a job's failure."""

import concurrent.futures
import io
import multiprocessing
import os
import pathlib
import pickle
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc

import pytest

import quorvane
import quorvane._run
from conftest import DEJAVU, LIBERATION, NOTO_CJK, installed, module, synthetic_font


def missing_font_join(folder):
    """A job that fails, run in a worker process."""
    return quorvane.join(os.path.join(folder, "out.ttc"), [os.path.join(folder, "missing.ttf")])


def tables_of(font):
    """Each table of a font's bytes, by tag; head without its checksum
    adjustment, which is the whole file's (a split computes it for the file
    it writes)."""
    count = struct.unpack(">H", font[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
        out[tag] = font[offset:offset + length]
        if tag == b"head":
            out[tag] = out[tag][:8] + out[tag][12:]
    return out


def fields(error):
    return (type(error), error.status, error.path, error.reason, error.lines, str(error))


def test_errors_cross_process_pools(tmp_path):
    with pytest.raises(quorvane.Error) as direct:
        missing_font_join(str(tmp_path))
    expected = fields(direct.value)
    assert expected[1:4] == (-2, str(tmp_path / "missing.ttf"), "No such file or directory")
    again = pickle.loads(pickle.dumps(direct.value))
    assert fields(again) == expected
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=spawn) as pool:
        with pytest.raises(quorvane.Error) as caught:
            pool.submit(missing_font_join, str(tmp_path)).result(timeout=300)
        assert fields(caught.value) == expected
        # A caller's mistake crosses too.
        with pytest.raises(ValueError, match="members"):
            pool.submit(quorvane.split, str(tmp_path / "x.ttc"), members=[0]).result(timeout=300)
    with multiprocessing.Pool(2) as pool:
        with pytest.raises(quorvane.Error) as caught:
            pool.apply_async(missing_font_join, (str(tmp_path),)).get(timeout=300)
        assert fields(caught.value) == expected


def test_fonts_in_memory(tmp_path, scratch):
    ttLib = module("fontTools.ttLib")
    regular = installed(DEJAVU / "DejaVuSans.ttf")
    bold = installed(DEJAVU / "DejaVuSans-Bold.ttf")
    liberation = installed(LIBERATION / "LiberationSans-Regular.ttf")
    renamed = ttLib.TTFont(str(bold), recalcTimestamp=False)
    renamed["name"].setName("Renamed Sans", 1, 3, 1, 0x409)
    saved = io.BytesIO()
    renamed.save(saved)
    fonts = [regular, regular.read_bytes(), io.BytesIO(bold.read_bytes()), renamed,
             str(liberation)]
    info = quorvane.join(tmp_path / "memory.ttc", fonts, sync=False)
    assert info.member_count == len(info.members) == 5
    assert [(m.input, m.source, m.source_member) for m in info.members] == [
        (0, str(regular), None), (1, None, None), (2, None, None), (3, None, None),
        (4, str(liberation), None)]
    # Fonts joined here come back byte for byte.
    members = quorvane.extract(tmp_path / "memory.ttc")
    assert members[:3] == [regular.read_bytes(), regular.read_bytes(), bold.read_bytes()]
    # fontTools and Liberation's makers store the tables in an order of
    # their own, split in the directory's: the same tables, at other offsets.
    assert tables_of(members[3]) == tables_of(saved.getvalue())
    assert tables_of(members[4]) == tables_of(liberation.read_bytes())
    assert ttLib.TTFont(io.BytesIO(members[3]))["name"].getName(1, 3, 1, 0x409).toUnicode() == (
        "Renamed Sans")
    assert quorvane.extract(tmp_path / "memory.ttc", members=[4, 2]) == [members[1], members[3]]
    # The bytes a split writes.
    (tmp_path / "out").mkdir()
    written = quorvane.split(tmp_path / "memory.ttc", directory=tmp_path / "out")
    assert [pathlib.Path(p).read_bytes() for p in written] == members
    # A font in memory that fails is named by its place in `fonts`.
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(tmp_path / "bad.ttc", [regular, b"not a font at all"])
    assert (caught.value.status, caught.value.path) == (-2, "fonts[1]")
    assert not (tmp_path / "bad.ttc").exists()


def test_collections_among_the_fonts_give_their_members(tmp_path, sans):
    both = tmp_path / "both.ttc"
    quorvane.join(both, sans, sync=False)
    info = quorvane.join(tmp_path / "three.ttc", [sans[1], both, sans[0].read_bytes()],
                         sync=False)
    assert [(m.number, m.input, m.source, m.source_member) for m in info.members] == [
        (1, 0, str(sans[1]), None), (2, 1, str(both), 1), (3, 1, str(both), 2),
        (4, 2, None, None)]


@pytest.mark.parametrize("call, error, message", [
    (lambda t: quorvane.join(t / "c.ttc", str(t / "a.ttf")), TypeError, "fonts: expected"),
    (lambda t: quorvane.join(t / "c.ttc", b"\0\1\0\0"), TypeError, "fonts: expected"),
    (lambda t: quorvane.join(t / "c.ttc", None), TypeError, "fonts: expected"),
    (lambda t: quorvane.join(t / "c.ttc", [3]), TypeError, "fonts[0]"),
    (lambda t: quorvane.join(t / "c.ttc", [io.StringIO("text")]), TypeError, "fonts[0]"),
    (lambda t: quorvane.join(t / "c.ttc", []), ValueError, "fonts: names no font"),
    (lambda t: quorvane.join(t / "c.ttc", [t / "a.ttf", ""]), ValueError, "fonts[1]: the name is empty"),
    (lambda t: quorvane.join(t / "c.ttc", [str(t / "a.ttf") + "\0b.ttf"]), ValueError,
     "fonts[0]: embedded null byte"),
    (lambda t: quorvane.join("", [t / "a.ttf"]), ValueError, "collection: the name is empty"),
    (lambda t: quorvane.join(t / "c.ttc", [t / "a.ttf"], share={"CFF": 0}), ValueError,
     "share['CFF']: 0 is not a number"),
    (lambda t: quorvane.join(t / "c.ttc", [t / "a.ttf"], share={"glyph": 1}), ValueError,
     "share: 'glyph' is not a table tag"),
    (lambda t: quorvane.join(t / "c.ttc", [t / "a.ttf"], share={"CFF": 1, "CFF ": 2}),
     ValueError, "share: 'CFF' and 'CFF ' are the same tag"),
    (lambda t: quorvane.join(t / "c.ttc", [t / "a.ttf"], share=[("CFF", 1)]), TypeError,
     "share: expected a mapping"),
    (lambda t: quorvane.split(t / "a.ttc", members=[0]), ValueError,
     "members: 0 is not a number from 1"),
    (lambda t: quorvane.split(t / "a.ttc", members=[2 ** 32]), ValueError, "members: 4294967296"),
    (lambda t: quorvane.split(t / "a.ttc", members=[True]), TypeError, "members: True"),
    (lambda t: quorvane.split(t / "a.ttc", members="12"), TypeError, "members: expected"),
    (lambda t: quorvane.split(t / "a.ttc", directory="d\0"), ValueError,
     "directory: embedded null byte"),
    (lambda t: quorvane.describe(t / "a.ttc", members=[]), ValueError, "members: names no member"),
    (lambda t: quorvane.describe([t / "a.ttc"], members=[1]), ValueError, "members: chooses"),
    (lambda t: quorvane.describe(7), TypeError, "collection: expected"),
    (lambda t: quorvane.extract(t / "a.ttc", members=[-1]), ValueError, "members: -1"),
])
def test_a_callers_mistake_is_refused_before_anything_runs(tmp_path, monkeypatch, call, error,
                                                           message):
    (tmp_path / "a.ttf").write_bytes(synthetic_font([(b"head", b"\0" * 8)]))

    def never(*arguments, **options):
        raise AssertionError("the program ran")

    monkeypatch.setattr(quorvane._run.subprocess, "Popen", never)
    with pytest.raises(error) as caught:
        call(tmp_path)
    assert message in str(caught.value)
    assert not (tmp_path / "c.ttc").exists()


def test_the_member_count_is_the_font_count(tmp_path):
    # Names that the program's list could split or drop never reach it.
    font = tmp_path / "a.ttf"
    font.write_bytes(synthetic_font([(b"head", b"\0" * 8)]))
    odd = tmp_path / "line\nbreak.ttf"
    odd.write_bytes(font.read_bytes())
    info = quorvane.join(tmp_path / "c.ttc", [font, odd, str(font)], sync=False)
    assert [m.source for m in info.members] == [str(font), str(odd), str(font)]


@pytest.mark.parametrize("case", ["no_run_bit", "not_a_program", "missing"])
def test_a_program_that_cannot_run_is_the_jobs_failure(tmp_path, monkeypatch, sans, case):
    real = quorvane._run.program()
    fake = tmp_path / "_bin" / os.path.basename(real)
    fake.parent.mkdir()
    if case == "no_run_bit":
        fake.write_bytes(pathlib.Path(real).read_bytes())
        fake.chmod(0o644)
        expected = (126, ["Permission denied", "may not be run", "reinstall quorvane"])
    elif case == "not_a_program":
        fake.write_bytes(b"\0\1\2\3 this is no program")
        fake.chmod(0o755)
        expected = (126, ["is not a program for this system", "install the package built"])
    else:
        expected = (127, ["the package's program is missing", "reinstall quorvane"])
    monkeypatch.setattr(quorvane._run, "__file__", str(tmp_path / "_run.py"))
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(tmp_path / "c.ttc", sans)
    assert (caught.value.status, caught.value.path) == (expected[0], str(fake))
    assert all(part in caught.value.reason for part in expected[1]), caught.value.reason


def test_member_lists_too_long_for_a_command_line(tmp_path, monkeypatch):
    fonts = []
    for i in range(300):
        font = tmp_path / f"f{i}.ttf"
        font.write_bytes(synthetic_font([(b"head", b"\0" * 8), (b"glyf", struct.pack(">I", i % 7))]))
        fonts.append(font)
    collection = tmp_path / "many.ttc"
    quorvane.join(collection, fonts, sync=False)
    odd = range(1, 301, 2)
    whole = quorvane.describe(collection, members=odd)
    runs = []
    real_popen = quorvane._run.subprocess.Popen

    def counted(*arguments, **options):
        runs.append(arguments[0])
        return real_popen(*arguments, **options)

    monkeypatch.setattr(quorvane._run.subprocess, "Popen", counted)
    monkeypatch.setattr(quorvane._run, "ARGUMENT_BUDGET", 40)
    assert quorvane.describe(collection, members=odd) == whole
    assert len(runs) > 10
    assert whole.stored == 1 + 7 and whole.records == 300
    (tmp_path / "odd").mkdir()
    written = quorvane.split(collection, members=odd, directory=tmp_path / "odd", sync=False)
    assert [os.path.basename(p) for p in written] == [f"many{n:03d}.ttf" for n in odd]
    # A million member numbers: the job's answer, not the system's E2BIG.
    monkeypatch.undo()
    with pytest.raises(quorvane.Error) as caught:
        quorvane.describe(collection, members=range(1, 1_000_001))
    assert caught.value.status == -2 and "the collection holds 300" in caught.value.reason


def test_join_describes_what_it_wrote_without_reading_it(tmp_path, monkeypatch, sans):
    runs = []
    real_popen = quorvane._run.subprocess.Popen

    def counted(*arguments, **options):
        runs.append(arguments[0])
        return real_popen(*arguments, **options)

    monkeypatch.setattr(quorvane._run.subprocess, "Popen", counted)
    info = quorvane.join(tmp_path / "c.ttc", sans, share={"gasp": 2}, sync=False)
    assert len(runs) == 1
    listed = quorvane.describe(tmp_path / "c.ttc")
    assert [(m.number, m.version, m.outlines, m.tables) for m in info.members] == [
        (m.number, m.version, m.outlines, m.tables) for m in listed.members]
    assert (info.member_count, info.records, info.stored, info.table_bytes, info.saved_bytes) == (
        listed.member_count, listed.records, listed.stored, listed.table_bytes,
        listed.saved_bytes)
    # Targets that cannot be read back.
    null = quorvane.join("/dev/null", sans, share={"gasp": 2}, sync=False)
    assert null.path == "/dev/null" and null.members == info.members
    fifo = tmp_path / "pipe.ttc"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    try:
        piped = quorvane.join(fifo, sans, share={"gasp": 2}, sync=False)
    finally:
        if reader.is_alive():
            with open(fifo, "wb"):  # a writer, so that the reader ends
                pass
        reader.join()
    assert piped.members == info.members
    assert received == [(tmp_path / "c.ttc").read_bytes()]


def test_split_into_a_folder(tmp_path, sans):
    collection = tmp_path / "sans.ttc"
    quorvane.join(collection, sans, sync=False)
    folder = tmp_path / "members"
    folder.mkdir()
    (folder / "sans002.ttf").write_bytes(b"an older file")
    written = quorvane.split(collection, directory=folder)
    assert written == [str(folder / "sans001.ttf"), str(folder / "sans002.ttf")]
    assert [pathlib.Path(p).read_bytes() for p in written] == [f.read_bytes() for f in sans]
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["members", "sans.ttc"] + [f.name for f in sans])
    with pytest.raises(quorvane.Error) as caught:
        quorvane.split(collection, directory=tmp_path / "absent")
    assert caught.value.status == -3


def test_results_are_brief_hashable_values(tmp_path):
    cjk = installed(NOTO_CJK)
    info = quorvane.describe(cjk)
    assert len(repr(info)) < 200 and "10 of 10" in repr(info)
    assert len(repr(info.members[0])) < 200
    again = quorvane.describe(cjk)
    assert info == again and hash(info) == hash(again) and info is not again
    assert len({info, again}) == 1
    member = info.members[0]
    assert member.table("CFF") == member.table("CFF ") == next(
        t for t in member.tables if t.tag == "CFF ")
    assert member.table("glyf") is None
    assert pickle.loads(pickle.dumps(info)) == info
    with pytest.raises(AttributeError):
        member.number = 2
    with pytest.raises(AttributeError):
        member.tables[0].offset = 0
    assert len(set(member.tables)) == len(member.tables)
    typed = pathlib.Path(quorvane.__file__).with_name("py.typed")
    assert typed.is_file()


def test_describe_many_in_one_run(tmp_path, monkeypatch, sans):
    paths = []
    for i in range(5):
        path = tmp_path / f"c{i}.ttc"
        quorvane.join(path, sans[: 1 + i % 2], sync=False)
        paths.append(path)
    one_by_one = [quorvane.describe(p) for p in paths]
    runs = []
    real_popen = quorvane._run.subprocess.Popen

    def counted(*arguments, **options):
        runs.append(arguments[0])
        return real_popen(*arguments, **options)

    monkeypatch.setattr(quorvane._run.subprocess, "Popen", counted)
    assert quorvane.describe(paths) == one_by_one
    assert len(runs) == 1
    assert quorvane.describe(iter(paths[:1])) == one_by_one[:1]
    assert quorvane.describe([]) == []
    bad = tmp_path / "bad.ttc"
    bad.write_bytes(b"not a collection")
    with pytest.raises(quorvane.Error) as caught:
        quorvane.describe(paths[:2] + [bad] + paths[2:])
    assert (caught.value.status, caught.value.path) == (-2, str(bad))


def test_messages_in_pythons_terms(tmp_path, sans, scratch):
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(tmp_path / "c.ttc", sans, share={"CFF": 1})
    assert caught.value.path == "share['CFF']" and "no such table" in caught.value.reason
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(tmp_path / "c.ttc", sans, share={"gasp": 3})
    assert caught.value.path == "share['gasp']" and "there is no font 3" in caught.value.reason
    cff = quorvane.extract(installed(NOTO_CJK), members=[1])[0]
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(tmp_path / "cjk.ttc", [sans[0], cff])
    assert caught.value.path == "fonts[1]"
    assert ".otc" in str(caught.value) and "Not a TTF file" in str(caught.value)
    info = quorvane.join(tmp_path / "cjk.otc", [sans[0], cff], sync=False)
    assert [m.outlines for m in info.members] == ["TrueType", "CFF"]


CHILD = textwrap.dedent("""
    import signal
    import sys
    import quorvane
    # As in an interactive Python, whatever the test run inherited (a job
    # started in the background by a shell ignores SIGINT).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    fonts = sys.argv[2:]
    if fonts[0] == "--times":  # --times N NAME: NAME N times
        fonts = [fonts[2]] * int(fonts[1])
    try:
        quorvane.join(sys.argv[1], fonts, sync=False)
    except KeyboardInterrupt as interrupt:
        print("interrupted;", *getattr(interrupt, "__notes__", []), flush=True)
        sys.exit(3)
""")


def waiting(what):
    """Each turn of a loop that waits for another process: a failure, not a
    hang, when it never comes."""
    deadline = time.monotonic() + 120
    while True:
        assert time.monotonic() < deadline, f"still waiting for {what}"
        yield


def tool_of(pid):
    """The quorvane process that `pid` started, once it runs the program."""
    children = pathlib.Path(f"/proc/{pid}/task/{pid}/children")
    for _ in waiting("the program to start"):
        for child in children.read_text().split():
            try:
                if os.path.basename(os.readlink(f"/proc/{child}/exe")).startswith("quorvane"):
                    return int(child)
            except OSError:
                pass


def pending_signals(pid):
    text = pathlib.Path(f"/proc/{pid}/status").read_text()
    mask = 0
    for line in text.splitlines():
        if line.startswith(("SigPnd:", "ShdPnd:")):
            mask |= int(line.split()[1], 16)
    return mask


def test_an_interrupt_ends_the_program_with_sigterm(tmp_path):
    if not pathlib.Path("/proc/self/task").exists():
        pytest.skip("needs Linux's /proc")  # a skip that CI (Linux) never takes
    font = tmp_path / "a.ttf"
    font.write_bytes(synthetic_font([(b"head", b"\0" * 8)]))
    blocked = tmp_path / "fifo.ttf"
    os.mkfifo(blocked)  # the program waits to open it until it is ended
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path / "c.ttc"), str(font),
                              str(blocked)], stdout=subprocess.PIPE)
    try:
        tool = tool_of(child.pid)
        os.kill(tool, signal.SIGSTOP)  # so that the signal it gets stays visible
        for _ in waiting("the program to stop"):
            # Stopped indeed: a signal sent before the stop is taken would
            # be taken first (the lowest number goes first).
            if pathlib.Path(f"/proc/{tool}/stat").read_text().split()[2] == "T":
                break
        os.kill(child.pid, signal.SIGINT)  # to Python alone, as a notebook's interrupt
        for _ in waiting("Python to send SIGTERM"):
            if pending_signals(tool) & (1 << (signal.SIGTERM - 1)):
                break
            assert child.poll() is None and os.path.exists(f"/proc/{tool}")
        os.kill(tool, signal.SIGCONT)
        output = child.communicate(timeout=300)[0].decode()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 3
    assert output == "interrupted; quorvane was stopped and ended with status -15\n"
    assert not os.path.exists(f"/proc/{tool}")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.ttf", "fifo.ttf"]


def test_a_feeder_that_dies_never_gives_a_partial_collection(tmp_path):
    if not pathlib.Path("/proc/self/task").exists():
        pytest.skip("needs Linux's /proc")
    font = tmp_path / "a.ttf"
    font.write_bytes(synthetic_font([(b"head", b"\0" * 8)]))
    collection = tmp_path / "c.ttc"
    quorvane.join(collection, [font], sync=False)
    before = collection.read_bytes()
    # 100,000 names of one small font, each 512 bytes with its NUL, as
    # Python feeds a pipe (PIPE_BUF at a time): the list is cut between
    # two names, and every name the program got is whole.
    name = "./" * 253 + "a.ttf"
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(collection), "--times", "100000",
                              name], cwd=tmp_path)
    try:
        tool = tool_of(child.pid)
        os.kill(child.pid, signal.SIGSTOP)
        os.kill(child.pid, signal.SIGKILL)
        child.wait()
        for _ in waiting("the program to end"):
            try:
                if pathlib.Path(f"/proc/{tool}/stat").read_text().split()[2] == "Z":
                    break
            except FileNotFoundError:
                break
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert collection.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.ttf", "c.ttc"]


def crafted(members, records):
    """A collection of `members` members of `records` one-byte tables each:
    its bytes are almost all directories, every record 16 bytes. Members
    share tables (every other one points one byte further)."""
    header = 12 + 4 * members
    directory = 12 + 16 * records
    data = header + members * directory
    out = bytearray(b"ttcf" + struct.pack(">HHI", 1, 0, members))
    out += b"".join(struct.pack(">I", header + m * directory) for m in range(members))
    for m in range(members):
        out += struct.pack(">IHHHH", 0x00010000, records, 0, 0, 0)
        for i in range(records):
            out += struct.pack(">4sIII", b"t%03d" % (i % 1000), m, data + i + m % 2, 1)
    return bytes(out + b"\0" * (records + 8))


@pytest.mark.parametrize("members, records", [(60000, 1), (4, 30000)])
def test_memory_stays_in_proportion(tmp_path, members, records):
    collection = tmp_path / "crafted.ttc"
    collection.write_bytes(crafted(members, records))
    listing = subprocess.run([sys.executable, "-m", "quorvane", "--list", "--json",
                              str(collection)], stdout=subprocess.PIPE, check=True).stdout
    tracemalloc.start()
    try:
        info = quorvane.describe(collection)
        kept, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert (len(info.members), info.records) == (members, members * records)
    assert info.members[-1].tables[-1].offset == info.members[-2].tables[-1].offset + 1
    size = collection.stat().st_size
    print(f"collection {size} bytes, JSON {len(listing)}; kept {kept / size:.1f}x, "
          f"peak {peak / size:.1f}x the collection, {peak / len(listing):.2f}x the JSON")
    # docs/python.md states these factors.
    assert kept < 2.5 * size and peak < 10 * size and peak < 2 * len(listing)


def test_share_glyphs(tmp_path, scratch):
    """Fonts that share glyphs but no whole table, as they are installed:
    the glyphs are stored once and each member still holds its own font's
    glyphs, its layout tables renumbered with them; a font with a table the
    program does not know is refused whole."""
    ttLib = module("fontTools.ttLib")
    regular = installed(DEJAVU / "DejaVuSans.ttf")
    bold = installed(DEJAVU / "DejaVuSans-Bold.ttf")
    fonts = [ttLib.TTFont(str(path), recalcTimestamp=False) for path in (regular, bold)]
    assert all("GSUB" in font and "GPOS" in font for font in fonts)
    plain = quorvane.join(tmp_path / "plain.ttc", [regular, bold], sync=False)
    shared = quorvane.join(tmp_path / "glyphs.ttc", [regular, bold], share_glyphs=True, sync=False)
    assert shared.member_count == plain.member_count == 2
    assert [m.input for m in shared.members] == [0, 1]
    assert (tmp_path / "glyphs.ttc").stat().st_size < (tmp_path / "plain.ttc").stat().st_size
    # Both members draw every code point they map as their own font does,
    # with the same advance (components resolved, whatever their numbers),
    # and their substitutions, read by glyph name (post names each member's
    # glyphs as its font does), are the font's.
    RecordingPen = module("fontTools.pens.recordingPen").RecordingPen

    def drawing(glyphs, name):
        pen = RecordingPen()
        glyphs[name].draw(pen)
        return pen.value, glyphs[name].width

    def substitutions(font):
        found = []
        for lookup in font["GSUB"].table.LookupList.Lookup:
            for subtable in lookup.SubTable:
                if lookup.LookupType == 7:
                    subtable = subtable.ExtSubTable
                if hasattr(subtable, "mapping"):
                    found.append(sorted(subtable.mapping.items()))
                elif hasattr(subtable, "ligatures"):
                    found.append(sorted((first, [(l.LigGlyph, l.Component) for l in ligatures])
                                        for first, ligatures in subtable.ligatures.items()))
        return found

    for original, member in zip(fonts, quorvane.extract(tmp_path / "glyphs.ttc")):
        back = ttLib.TTFont(io.BytesIO(member))
        glyphs, glyphs_back = original.getGlyphSet(), back.getGlyphSet()
        cmap, cmap_back = original.getBestCmap(), back.getBestCmap()
        assert cmap.keys() == cmap_back.keys()
        for code in list(cmap)[::7]:
            assert drawing(glyphs, cmap[code]) == drawing(glyphs_back, cmap_back[code])
        assert substitutions(original) == substitutions(back)
        assert substitutions(back)
    unknown = ttLib.TTFont(str(bold), recalcTimestamp=False)
    unknown["Zzzz"] = ttLib.newTable("Zzzz")
    unknown["Zzzz"].data = b"\0" * 8
    with pytest.raises(quorvane.Error) as caught:
        quorvane.join(tmp_path / "refused.ttc", [regular, unknown], share_glyphs=True, sync=False)
    assert caught.value.status == -2
    assert ("table 'Zzzz': may hold glyph numbers, which are not renumbered (share_glyphs=True)"
            in caught.value.reason)
    assert not (tmp_path / "refused.ttc").exists()
    with pytest.raises(ValueError):
        quorvane.join(tmp_path / "both.ttc", [regular], share_glyphs=True, share={"glyf": 1})
