#!/usr/bin/python3
"""Runs Debian's Orca with its debug log written line by line.

  orca_run.py DEBUG_FILE [ORCA ARGS...]

Orca opens its debug file with block buffering, so the last things it spoke reach the file
only some kilobytes later; a test that waits for a spoken string needs each line at once.
"""
import builtins
import runpy
import sys

ORCA = "/usr/bin/orca"


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    debug_file = argv[1]
    real_open = builtins.open

    def line_buffered_open(file, mode="r", *args, **kwargs):
        if file == debug_file and "w" in mode:
            return real_open(file, mode, buffering=1, encoding="utf-8", errors="replace")
        return real_open(file, mode, *args, **kwargs)

    builtins.open = line_buffered_open
    sys.argv = [ORCA, "--replace", "--debug-file=" + debug_file] + argv[2:]
    runpy.run_path(ORCA, run_name="__main__")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
