#!/usr/bin/env python3
"""What checking a document costs kswitch --apply, for the largest documents
it reads (4 MiB): a clean one, the board's own document padded with blanks,
against the hostile ones that cost the check most, each run with --dry-run on
the sample board. For each: the CPU time and peak memory of the run, what it
wrote to standard error, and its longest line there.

    python3 bench/document_check.py [TOOL] [BASELINE_TOOL]

TOOL defaults to build/kswitch; with BASELINE_TOOL (such as a build of an
older tree) that program runs beside it on the same documents. A run is cut
off after $KSWITCH_BENCH_TIMEOUT seconds (default 600). Figures only: it
judges nothing (the suite's Apply checks hold what the tool says).
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
LIMIT = 4 << 20  # the largest document --apply reads
TIMEOUT = float(os.environ.get("KSWITCH_BENCH_TIMEOUT", "600"))


# The start of every document below, which closes with one more brace.
HEAD = '{"format": "kirwel.dat", "format_version": 2, '


def fill(prefix, suffix, item, separator=""):
    """prefix, then as many items as fit in LIMIT, then suffix."""
    room = LIMIT - len(prefix.encode()) - len(suffix.encode())
    size = len(item(0).encode()) + len(separator)
    n = room // size
    return (prefix + separator.join(item(i) for i in range(n)) + suffix).encode()[:LIMIT]


def documents(clean):
    # Characters that code page 437 has no byte for, each another one, in
    # one text: U+10000 up, four bytes each.
    no_byte = fill(HEAD + '"general": {"sysop": "', '"}}', lambda i: chr(0x10000 + i % 0x100000))
    # As many members the document has no place for as it may hold.
    # (65,000 members: a few values short of the most a document may hold.)
    unknown = fill(HEAD + '"general": {', "}}", lambda i: f'"k{i:07d}{"x" * 52}": 1', ", ")
    # One number of 4 MiB digits, and one key of 4 MiB.
    long_number = fill(HEAD + '"general": {"nchans": 1', "}}", lambda i: "0")
    long_key = fill(HEAD + '"general": {"', '": 1}}', lambda i: "\u009b")
    # A key given again and again.
    repeated = fill(HEAD + '"general": {', "}}", lambda i: '"nchans": 1' + "0" * 62, ", ")
    # Numbers that are not whole, each written long.
    fractions = fill(HEAD + '"general": {', "}}", lambda i: '"nchans": 2.' + "9" * 55, ", ")
    yield from [
        ("clean: the sample's document padded to 4 MiB", clean + b" " * (LIMIT - len(clean))),
        ("1,048,000 characters without a byte, each another, in one text", no_byte),
        ("members with no place, as many as fit", unknown),
        ("a number of 4 MiB digits", long_number),
        ("a key of 4 MiB", long_key),
        ("one key given as often as fits", repeated),
        ("numbers not whole, as many as fit", fractions),
    ]


def run(tool, board, document):
    """CPU seconds, peak resident KiB, bytes on standard error and its
    longest line, the exit status; None for a run cut off. GNU time measures
    the run: a child of this program would count this program's memory."""
    with tempfile.TemporaryDirectory() as scratch:
        said, measured = os.path.join(scratch, "err"), os.path.join(scratch, "time")
        command = ["/usr/bin/time", "-o", measured, "-f", "%U %S %M", "timeout", "-s", "KILL", str(TIMEOUT), tool,
                   "--apply", document, "--dry-run"]
        with open(os.devnull, "wb") as null, open(said, "wb") as err:
            status = subprocess.run(command, cwd=board, stdout=null, stderr=err).returncode
        if status == 137 or status < 0:
            return None
        user, system, peak = open(measured).read().split()[-3:]
        said = open(said, "rb").read()
    longest = max((len(line) for line in said.split(b"\n")), default=0)
    return float(user) + float(system), int(peak), len(said), longest, status


def main():
    tools = [os.path.abspath(t) for t in sys.argv[1:3]] or [os.path.join(SOURCE, "build", "kswitch")]
    work = tempfile.mkdtemp(prefix="kswitch-document-bench.")
    try:
        board = os.path.join(work, "board")
        os.mkdir(board)
        shutil.copy(os.path.join(SOURCE, "examples", "kirwel.dat"), os.path.join(board, "kirwel.dat"))
        clean = subprocess.run([tools[0], "--json"], cwd=board, stdout=subprocess.PIPE, check=True).stdout
        for what, data in documents(clean):
            path = os.path.join(work, "document.json")
            with open(path, "wb") as f:
                f.write(data)
            print(f"{what} ({len(data):,} bytes)")
            for tool in tools:
                got = run(tool, board, path)
                if got is None:
                    print(f"  {tool}: cut off after {TIMEOUT:.0f} s")
                    continue
                cpu, rss, said, longest, status = got
                print(f"  {tool}: {cpu:8.3f} s CPU, {rss / 1024:7.1f} MiB peak, status {status}, "
                      f"{said:,} bytes on standard error, its longest line {longest:,}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
