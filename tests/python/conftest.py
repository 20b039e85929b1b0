"""What the Python layer's tests share: Debian's fonts, fontTools, small
fonts made on the spot, and a private temporary folder watched for
leftovers."""

import importlib
import os
import pathlib
import struct
import tempfile

import pytest

DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu")
LIBERATION = pathlib.Path("/usr/share/fonts/truetype/liberation2")
NOTO_CJK = pathlib.Path("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")


def unavailable(what):
    """A test that cannot run as designed: a failure in CI, else a skip."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{what} is not installed")
    pytest.skip(f"{what} is not installed")


def installed(path):
    if not path.exists():
        unavailable(f"{path} (fonts-dejavu-core, fonts-liberation2, fonts-noto-cjk)")
    return path


def module(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        unavailable(f"{name} (python3-fonttools)")


def synthetic_font(tables):
    """A minimal font: the offset table, then each (tag, data) padded to 4."""
    count = len(tables)
    out = bytearray(struct.pack(">IHHHH", 0x00010000, count, 16, 0, 0))
    offset = 12 + 16 * count
    data = bytearray()
    for tag, body in tables:
        padded = body + b"\0" * (-len(body) % 4)
        total = sum(struct.unpack(">%dI" % (len(padded) // 4), padded)) & 0xFFFFFFFF
        out += tag + struct.pack(">III", total, offset + len(data), len(body))
        data += padded
    return bytes(out + data)


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    """The temporary folder the package uses, checked empty afterwards."""
    folder = tmp_path / "scratch"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    yield folder
    assert list(folder.iterdir()) == []


@pytest.fixture
def sans(tmp_path):
    """DejaVu Sans and its bold, copied into the test's folder."""
    out = []
    for face in ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf"):
        target = tmp_path / face
        target.write_bytes(installed(DEJAVU / face).read_bytes())
        out.append(target)
    return out
