#!/usr/bin/python3
"""Makes a Windows program (PE file) as Authenticode signing leaves its
unsigned part: the file's length a multiple of 8 bytes (zeros added) and the
PE checksum of the header set. Then the signed program with its signature
removed (osslsigncode remove-signature) is this file, byte for byte.

    tools/pe_checksum.py <program>          changes the file in place"""

import sys
from pathlib import Path

import pefile


def prepared(data):
    """The program's bytes, padded and with their checksum."""
    data = data + b"\0" * (-len(data) % 8)
    program = pefile.PE(data=data, fast_load=True)
    program.OPTIONAL_HEADER.CheckSum = program.generate_checksum()
    return program.write()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = Path(sys.argv[1])
    path.write_bytes(prepared(path.read_bytes()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
