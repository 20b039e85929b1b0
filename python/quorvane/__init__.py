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
>>> info.members[1].table("gasp")
Table('gasp', offset=..., length=..., checksum=0x..., shared=True, first_member=1)

A failure of the job raises :class:`Error` (its ``status`` is the program's
exit status); a caller's mistake raises TypeError or ValueError before
anything runs. docs/python.md has the whole API.
"""

from ._api import describe, extract, join, split
from ._errors import Error
from ._values import Description, Member, Members, Table

__all__ = ["Description", "Error", "Member", "Members", "Table", "describe", "extract", "join", "split"]
__version__ = "1.0.0"
