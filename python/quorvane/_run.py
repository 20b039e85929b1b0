"""Running the bundled program: started, fed, waited for, and, whenever
Python stops waiting (an exception, KeyboardInterrupt included), ended with
a signal that it handles by removing its temporary file, then waited for,
never killed outright."""

import errno
import mmap
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from ._errors import MISSING, NOT_RUNNABLE, Error

WINDOWS = sys.platform == "win32"
Argument = Union[str, bytes]

# The argument text that one run gets beside the program and its fixed
# arguments, so that no run meets E2BIG: Windows' command line holds
# 32,767 characters; Linux takes one argument of at most 128 KiB and all of
# them, with the environment, within a quarter of the stack limit (2 MiB by
# default).
ARGUMENT_BUDGET = 16_000 if WINDOWS else 100_000

_REINSTALL = "reinstall quorvane (pip install --force-reinstall quorvane)"


def program() -> str:
    name = "quorvane.exe" if WINDOWS else "quorvane"
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_bin", name)
    if not os.path.isfile(path):
        raise Error(MISSING, path, f"the package's program is missing: {_REINSTALL}")
    return path


def _not_started(path: str, error: OSError) -> Error:
    reason = error.strerror or str(error)
    if error.errno == errno.ENOENT:
        return Error(MISSING, path, f"{reason}: the package's program is missing: {_REINSTALL}")
    if error.errno in (errno.EACCES, errno.EPERM):
        return Error(NOT_RUNNABLE, path,
                     f"{reason}: the package's program may not be run (has it lost its run "
                     f"bit?): {_REINSTALL}")
    if error.errno == errno.ENOEXEC or getattr(error, "winerror", None) == 193:
        return Error(NOT_RUNNABLE, path,
                     f"{reason}: the package's program is not a program for this system: "
                     "install the package built for this platform")
    return Error(NOT_RUNNABLE, path, f"{reason}: the package's program could not be started")


def batches(items: Sequence[Argument], budget: Optional[int] = None) -> List[List[Argument]]:
    """``items`` in order, cut into groups whose text (with a separator
    each) stays within ``budget`` (by default ARGUMENT_BUDGET); one item
    alone may exceed it."""
    if budget is None:
        budget = ARGUMENT_BUDGET
    groups: List[List[Argument]] = []
    size = budget + 1
    for item in items:
        if size + len(item) + 1 > budget:
            groups.append([])
            size = 0
        groups[-1].append(item)
        size += len(item) + 1
    return groups


def _end(process: "subprocess.Popen[bytes]") -> None:
    """Asks the program to end as an interrupt would, and waits for it: it
    removes its temporary file on SIGTERM (on Windows, on Ctrl-Break) and a
    SIGKILL would leave it wherever the file has a name."""
    try:
        process.send_signal(signal.CTRL_BREAK_EVENT if WINDOWS else signal.SIGTERM)  # type: ignore[attr-defined]
    except OSError:
        pass  # already ended
    while True:
        try:
            if WINDOWS:
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.terminate()  # no console to deliver the break
                    process.wait()
            else:
                process.wait()
            break
        except KeyboardInterrupt:
            continue  # a second interrupt: the program is already ending
    for stream in (process.stdin, process.stderr):
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass


def run(arguments: Sequence[Argument], stdin: Optional[bytes] = None
        ) -> Tuple[int, str, bytes]:
    """Runs the program once: its status, its standard output as text, its
    standard error. Standard output goes to an unnamed temporary file and is
    decoded straight from its pages, so that a large JSON document is held
    once, as text, and never also as bytes."""
    path = program()
    try:
        output = tempfile.TemporaryFile()
    except OSError as error:
        raise Error(-3, tempfile.gettempdir(),
                    f"{error.strerror or error}: no temporary file for the program's output") from None
    with output:
        interrupts: List[int] = []
        # An interrupt between the start and the moment the process is in
        # hand would leave the program running unseen: it is held until
        # then (where Python lets this thread handle signals), and the
        # handler is put back where an interrupt ends the program.
        held = threading.current_thread() is threading.main_thread() and (
            signal.getsignal(signal.SIGINT) is signal.default_int_handler)
        process: "Optional[subprocess.Popen[bytes]]" = None
        try:
            if held:
                signal.signal(signal.SIGINT, lambda number, frame: interrupts.append(number))
            try:
                process = subprocess.Popen(
                    [path] + list(arguments),
                    stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                    stdout=output, stderr=subprocess.PIPE,
                    creationflags=subprocess.CREATE_NEW_PROCESS_GROUP if WINDOWS else 0)  # type: ignore[attr-defined]
            except OSError as error:
                raise _not_started(path, error) from None
            finally:
                if held:
                    signal.signal(signal.SIGINT, signal.default_int_handler)
            if interrupts:
                raise KeyboardInterrupt
            _, errors = process.communicate(stdin)
        except BaseException as exception:
            if process is None:
                raise
            _end(process)
            if hasattr(exception, "add_note"):
                exception.add_note(f"quorvane was stopped and ended with status "
                                   f"{process.returncode}")
            raise
        size = os.fstat(output.fileno()).st_size
        if size == 0:
            return process.returncode, "", errors
        try:
            with mmap.mmap(output.fileno(), size, access=mmap.ACCESS_READ) as pages:
                text = str(pages, "utf-8")  # type: ignore[call-overload]
        except UnicodeDecodeError as error:
            raise Error(-2, "", f"quorvane printed what is not UTF-8: {error}") from None
        except OSError as error:
            raise Error(-2, tempfile.gettempdir(),
                        f"{error.strerror or error}: the program's output cannot be read") from None
        return process.returncode, text, errors


def status_of(returncode: int) -> int:
    if returncode < 0:  # ended by a signal (POSIX)
        return 128 - returncode
    if returncode > 255:  # Windows gives the 32-bit value
        return returncode - (1 << 32)
    return returncode - 256 if returncode > 127 else returncode


def unescape(shown: bytes) -> bytes:
    """What the program shows, back to the bytes it stood for: \\xHH is a
    byte, \\\\ a backslash, any other backslash itself."""
    out = bytearray()
    i = 0
    while i < len(shown):
        if shown[i:i + 2] == b"\\x" and re.fullmatch(rb"[0-9A-Fa-f]{2}", shown[i + 2:i + 4]):
            out.append(int(shown[i + 2:i + 4], 16))
            i += 4
        elif shown[i:i + 2] == b"\\\\":
            out.append(0x5C)
            i += 2
        else:
            out.append(shown[i])
            i += 1
    return bytes(out)


def _cut(line: bytes, names: Mapping[bytes, str]) -> Tuple[Optional[str], bytes, bytes]:
    """A line ``PATH: REASON`` as (the path as the caller knows it, the path
    as printed, the reason). A known name holding ": " is recognised
    whole; ``NAME#N`` is member N of a known collection."""
    for match in re.finditer(rb": ", line):
        raw = unescape(line[:match.start()])
        member = re.search(rb"#[0-9]+$", raw)
        base, suffix = (raw[:member.start()], raw[member.start():]) if member else (raw, b"")
        if base in names:
            return names[base] + suffix.decode(), line[:match.start()], line[match.end():]
    cut = line.find(b": ")
    if cut < 0:
        return None, b"", line
    return os.fsdecode(unescape(line[:cut])), line[:cut], line[cut + 2:]


def failure(returncode: int, errors: bytes, names: Mapping[bytes, str]) -> Error:
    """The Error of a run that failed: its first error line, in the caller's
    names, with the line of advice that follows it about the same path (a
    CFF font's .otc rule, the wildcard rule)."""
    status = status_of(returncode)
    lines = errors.decode("utf-8", "replace").splitlines()
    raw_lines = errors.splitlines()
    if not raw_lines:
        return Error(status, "", f"quorvane ended with status {status}", lines)
    path, printed, reason = _cut(raw_lines[0], names)
    text = reason.decode("utf-8", "replace")
    if path is not None and len(raw_lines) > 1 and raw_lines[1].startswith(printed + b": "):
        text += "; " + raw_lines[1][len(printed) + 2:].decode("utf-8", "replace")
    if path is None:
        return Error(status, "", text, lines)
    return Error(status, path, text, lines)


def names_of(paths: Iterable[Tuple[Argument, str]]) -> Dict[bytes, str]:
    """Each path as the program prints it (its bytes), to the name the
    caller knows it by."""
    return {os.fsencode(raw): shown for raw, shown in paths}
