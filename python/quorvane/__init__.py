"""Join fonts into collections and split collections, from Python.

The package runs the ``quorvane`` program it carries, so everything the
program guarantees holds here too: an output is complete or absent, a
collection is on the disk when a call returns (unless ``sync=False``), links,
files and FIFOs that other users plant are treated as a plain create would
treat them, and a signal leaves no temporary file behind.

>>> import quorvane
>>> info = quorvane.join("family.ttc", ["Regular.ttf", "Bold.ttf"])
>>> info.stored, info.saved_bytes
(37, 40)
>>> quorvane.split("family.ttc")
['family001.ttf', 'family002.ttf']
>>> [t.tag for t in quorvane.describe("family.ttc").members[0].tables][:3]
['FFTM', 'GDEF', 'GPOS']

Every failure raises :class:`Error`, whose ``status`` is the program's exit
status (-1, -2 or -3) and whose message is the program's error line.
"""

from ._api import Description, Error, Member, Table, describe, join, split

__all__ = ["Description", "Error", "Member", "Table", "describe", "join", "split"]
__version__ = "1.0.0"
