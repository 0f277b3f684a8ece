"""What makes a Windows package built by wixl the same bytes each time its
inputs are the same: wixl takes the package code (the summary stream's
revision number) and the product code (Product/@Id="*") at random, and the
summary stream's times from the clock; the embedded cabinet takes its files'
times from the files. build_msi.py calls these around wixl:

  release_time()       SOURCE_DATE_EPOCH, else the time of the sources' last commit
  set_file_times()     the files wixl packs get that time
  codes()              the product and package codes, derived from a digest of
                       every input, so that packages that differ in anything
                       get codes of their own
  settle()             writes the package code and the time into the built
                       package (libmsi, msitools' library, through GObject
                       introspection); the product code goes to wixl

Windows Installer wants a package code of its own for every package that
differs, and a product code of its own for every product version that is
installed as a major upgrade; both hold for digests of the inputs, which
include the version and the program."""

import hashlib
import os
import subprocess
import sys
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
# The namespace of the name-based codes (a UUID of the project's own).
NAMESPACE = uuid.UUID("8d2f0c57-6f57-4f0e-9a43-1f5f2d6c8b1e")
# Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
FILETIME_EPOCH = 11644473600


def release_time():
    """The time written into the package: SOURCE_DATE_EPOCH, else the time of
    the sources' last commit, else (a tree without its history, as the
    emulated PC's test runs see it) the newest time of this folder's files."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None:
        try:
            result = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True,
                                    text=True)
        except FileNotFoundError:  # no git at all (the emulated PC has none)
            result = None
        if result is not None and result.returncode == 0 and result.stdout.strip():
            return int(result.stdout.strip())
        return int(max(path.stat().st_mtime for path in HERE.iterdir() if path.is_file()))
    if not value.isdigit():
        sys.exit(f"build_msi.py: SOURCE_DATE_EPOCH is no count of seconds: {value!r}")
    return int(value)


def set_file_times(files, epoch):
    for path in files:
        os.utime(path, (epoch, epoch))


def codes(command, files):
    """The product and package codes of the package that `command` (wixl's
    arguments) builds from `files`: name-based UUIDs of a digest of both, of
    the scripts that mend the package and of wixl's version."""
    digest = hashlib.sha256()
    wixl = subprocess.run(["wixl", "--version"], capture_output=True, text=True).stdout.strip()
    for part in [wixl, *command]:
        digest.update(part.encode("utf-8") + b"\0")
    for path in [*files, HERE / "build_msi.py", Path(__file__).resolve()]:
        data = Path(path).read_bytes()
        digest.update(len(data).to_bytes(8, "little") + data)
    inputs = digest.hexdigest()
    return tuple("{" + str(uuid.uuid5(NAMESPACE, f"{kind} {inputs}")).upper() + "}"
                 for kind in ("ProductCode", "PackageCode"))


def settle(msi, package_code, epoch):
    """Writes the package code and the time into the summary stream (the
    product code goes in through wixl: a value changed afterwards would leave
    wixl's random one in the string pool)."""
    import gi  # Debian's python3-gi and gir1.2-libmsi-1.0
    gi.require_version("Libmsi", "1.0")
    from gi.repository import Libmsi

    database = Libmsi.Database.new(str(msi), Libmsi.DbFlags.TRANSACT, None)
    summary = Libmsi.SummaryInfo.new(database, 3)
    summary.set_string(Libmsi.Property.UUID, package_code)
    filetime = (epoch + FILETIME_EPOCH) * 10_000_000
    summary.set_filetime(Libmsi.Property.CREATED_TM, filetime)
    summary.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
    summary.persist()
    database.commit()
