#!/usr/bin/env python3
"""Makes a folder in which every unique name is taken: an empty file for each
of the 65535 numbers, named as Wine's GetTempFileNameW writes them (lower-case
hexadecimal digits, ".tmp"). Made natively: under Wine each new name in a
large folder is compared with the whole folder, which takes hours there.
  take_every_unique_name.py <folder>"""
import os
import shutil
import sys

folder = sys.argv[1]
# Emptied, not removed: in the emulated PC the folder is a mount on the PC's
# own disk (tools/build-windows.sh).
if os.path.isdir(folder):
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            shutil.rmtree(entry.path)
        else:
            os.unlink(entry.path)
os.makedirs(folder, exist_ok=True)
# Bare system calls relative to the folder: in the emulated PC each file
# object that open() would build costs more than the file itself.
directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
try:
    for number in range(1, 0x10000):
        os.close(os.open("%x.tmp" % number, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=directory))
finally:
    os.close(directory)
