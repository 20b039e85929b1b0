"""``python -m quorvane ...``: the program itself, with these arguments."""

import os
import subprocess
import sys

from ._run import program as _program


def main() -> int:
    program = _program()
    arguments = [program] + sys.argv[1:]
    if sys.platform == "win32":
        return subprocess.call(arguments)
    # The program in place of this process: its signals, its status, its
    # streams, and the arguments' bytes as they were given.
    os.execv(program, [os.fsencode(argument) for argument in arguments])
    return 0  # not reached


if __name__ == "__main__":
    sys.exit(main())
