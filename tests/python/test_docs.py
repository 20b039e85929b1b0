"""The examples of docs/python.md and of the package's docstrings, run as
doctests in a folder holding the fonts they name."""

import doctest
import io
import pathlib
import re

import pytest

import quorvane
import quorvane._api
from conftest import DEJAVU, NOTO_CJK, installed, module

PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md"


@pytest.fixture
def folder(tmp_path, monkeypatch):
    installed(NOTO_CJK)
    module("fontTools.ttLib")
    for face, name in (("DejaVuSans.ttf", "Regular.ttf"), ("DejaVuSans-Bold.ttf", "Bold.ttf")):
        (tmp_path / name).write_bytes(installed(DEJAVU / face).read_bytes())
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run(test):
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    out = io.StringIO()
    runner.run(test, out=out.write)
    assert runner.failures == 0, out.getvalue()
    return runner


def test_the_pages_examples(folder):
    blocks = re.findall(r"```pycon\n(.*?)```", PAGE.read_text(encoding="utf-8"), re.S)
    assert blocks, "docs/python.md has no example"
    test = doctest.DocTestParser().get_doctest("\n".join(blocks), {}, "docs/python.md",
                                               str(PAGE), 0)
    assert run(test).tries >= 20


@pytest.mark.parametrize("target", [quorvane, quorvane._api])
def test_the_docstrings_examples(folder, target):
    tests = [t for t in doctest.DocTestFinder().find(target, globs={"quorvane": quorvane, "io": io})
             if t.examples]
    assert tests
    for test in tests:
        run(test)
