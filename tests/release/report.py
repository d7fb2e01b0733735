"""The command line that the checks of tests/release/ share."""

import struct
import sys


def main(doc, check, argv):
    """Runs check(ARGUMENT...) for a script whose usage line is the third
    line of `doc`, prints each fault it returns after the first argument, and
    gives the exit status: 0 without faults, 1 with, 2 for a wrong call. An
    unreadable input is a fault."""
    usage = doc.strip().splitlines()[2]
    wanted = len(usage.split()) - 2
    if len(argv) != wanted + 1:
        print(usage, file=sys.stderr)
        return 2
    try:
        faults = check(*argv[1:])
    except (OSError, ValueError, struct.error) as e:
        faults = [str(e)]
    for fault in faults:
        print(f"{argv[1]}: {fault}", file=sys.stderr)
    return 1 if faults else 0
