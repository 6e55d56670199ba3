#!/usr/bin/env python3
"""Runs a command on a new pseudo-terminal, as a person at a console would,
and checks its pause: the prompt comes after the trace, the command is still
waiting a second later, one key ends it with status 0, and the terminal
settings are as they were.

Usage: pause_on_terminal.py TRACE_FILE PROMPT -- COMMAND [ARG...]
Exits 0 if every check holds, 1 with the reason otherwise."""
import fcntl
import os
import pty
import re
import select
import subprocess
import sys
import termios
import time

PATIENCE = 120  # seconds for the program (and Wine) to start and to end


def rendered(screen):
    """The text a console shows, without its control sequences: a cursor
    step to the right (CSI n C) stands for n blanks, CR is dropped."""
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), screen)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return text.replace(b"\r", b"")


def read_until(master, screen, done, deadline, child):
    """Adds what the console shows to `screen` until `done` holds, the
    deadline passes, or the child has ended and shown all it will."""
    while not done(screen) and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            if child.poll() is not None:
                break
            continue
        try:
            screen += os.read(master, 4096)
        except OSError:  # EIO: the other side has gone
            break
    return screen


def fail(message):
    print("pause on terminal: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        fail("usage: pause_on_terminal.py TRACE_FILE PROMPT -- COMMAND [ARG...]")
    with open(sys.argv[1], "rb") as trace_file:
        trace = trace_file.read()
    prompt = sys.argv[2].encode()
    command = sys.argv[4:]
    # The header's Big5 characters are shown through the console's code page,
    # so the rows are compared from the colon that ends the header.
    expected = trace[trace.index(b":") + 1 :] + prompt

    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)
    child = subprocess.Popen(
        command,
        stdin=slave,
        stdout=slave,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
    )
    try:
        screen = read_until(
            master, b"", lambda s: expected in rendered(s), time.monotonic() + PATIENCE, child
        )
        if expected not in rendered(screen):
            fail("no prompt after the trace; the console shows:\n" + rendered(screen).decode("latin-1"))
        read_until(master, screen, lambda s: False, time.monotonic() + 1, child)
        if child.poll() is not None:
            fail("did not wait at the pause (status %d)" % child.returncode)
        os.write(master, b"x")
        deadline = time.monotonic() + PATIENCE
        while child.poll() is None and time.monotonic() < deadline:
            read_until(master, b"", lambda s: False, time.monotonic() + 0.1, child)
        if child.poll() is None:
            fail("one key did not end the pause")
        if child.returncode != 0:
            fail("exit status %d after the key" % child.returncode)
        if termios.tcgetattr(slave) != before:
            fail("the terminal settings were not restored")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
