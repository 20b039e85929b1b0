"""The one exception of the package for a job that failed.

A caller's mistake (an argument of the wrong type, an empty name, a member
number that cannot be one) is Python's own TypeError or ValueError, raised
before anything runs; everything that goes wrong with the job itself is an
:class:`Error`. No bare OSError leaves the package.
"""

from typing import Any, Dict, Sequence, Tuple

# Statuses of a program that never ran, as shells give them.
NOT_RUNNABLE = 126
MISSING = 127


class Error(Exception):
    """A failure of the job, raised for every one.

    ``status``: the program's exit status, -1 (a command line refused), -2
    (an input that cannot be read, is no font or collection of the kind
    needed, is damaged or changed) or -3 (an output that cannot be made,
    written or synced, or must not be replaced); 128 + N when the program
    was ended by signal N; 126 when the package's program cannot be started
    (its run bit is missing, it is not a program for this system) and 127
    when it is missing. ``path`` and ``reason``: the two parts of the
    message (``PATH: REASON``); the path is the one the caller gave, or the
    argument meant (``fonts[2]`` for a font given in memory,
    ``share['CFF']``). ``lines``: every error line the program printed.

    It survives pickling with all its fields, so that it crosses process
    pools.
    """

    def __init__(self, status: int, path: str, reason: str, lines: Sequence[str] = ()) -> None:
        self.status = status
        self.path = path
        self.reason = reason
        self.lines = list(lines)
        super().__init__(f"{path}: {reason}" if path else reason)

    def __reduce__(self) -> Tuple[Any, Tuple[int, str, str, list], Dict[str, Any]]:
        # Exception's own reduction passes only the message to __init__,
        # which takes four values: rebuilt from the fields instead (and the
        # rest of the instance's attributes, notes included).
        return (type(self), (self.status, self.path, self.reason, list(self.lines)),
                dict(self.__dict__))


Error.__module__ = "quorvane"  # as it is imported, and shown in tracebacks
