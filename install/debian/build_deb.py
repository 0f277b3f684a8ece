#!/usr/bin/python3
"""Builds the Debian package pelliport-host_<version>_amd64.deb of the Linux
program (linked with Debian's shared ICU and libjpeg-turbo) in the current
folder:

    build_deb.py --program PATH [--version X.Y.Z] [--output-dir DIR]
                 [--chrome-extension IDS] [--firefox-extension IDS]

--program            the stripped PelliportHost, installed as
                     /usr/lib/pelliport-host/PelliportHost
--version            the package's version (default: the project's, CMakeLists.txt)
--chrome-extension   allowed Chromium extensions, separated by commas (default:
                     the test extension's; install/windows/build_msi.py)
--firefox-extension  allowed Firefox extensions (default: the test extension's)

The maintainer scripts register the program for every user's browsers
with its own --write-manifests --system and remove those manifests again.
Depends comes from dpkg-shlibdeps. The same inputs and SOURCE_DATE_EPOCH
(the files' times, the changelog's date) give the same bytes."""

import argparse
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "install" / "windows"))
import build_msi  # noqa: E402  (the project's version and the test extension's ids)

PACKAGE = "pelliport-host"
ARCHITECTURE = "amd64"
PROGRAM_FOLDER = f"/usr/lib/{PACKAGE}"
PROGRAM = f"{PROGRAM_FOLDER}/PelliportHost"
# The maintainer scripts' note of the folders they made.
STATE = f"/var/lib/{PACKAGE}"
MAINTAINER = "Kelmarq <pelliport@kelmarq.example>"
SCRIPTS = ("preinst", "postinst", "prerm", "postrm")
# Where the facts that the maintainer scripts need are kept.
PLACES_SOURCE = ROOT / "manifests" / "ManifestPlaces_posix.cpp"
HOST_NAME_SOURCE = ROOT / "manifests" / "ManifestPlaces.h"
INSTALL_SH = ROOT / "install" / "linux" / "install.sh"
DESCRIPTION = """\
native-messaging host of the Orvanta browser add-in
 The browser starts PelliportHost once per capture of the Orvanta add-in;
 it stores the captured page and photo as files and tells the Orvanta
 desktop application over a WebSocket on 127.0.0.1.
 .
 The package registers the host for every user's Chromium, Google Chrome,
 Microsoft Edge, Brave, Vivaldi and Firefox. Check it with
 /usr/lib/pelliport-host/PelliportHost --check."""


def fail(message):
    sys.exit(f"build_deb.py: {message}")


def manifest_folders():
    """The browsers' system-wide manifest folders, as the program knows them."""
    text = PLACES_SOURCE.read_text(encoding="utf-8")
    folders = sorted(set(re.findall(r'"(/(?:etc|usr)/[^"]*/native-messaging-hosts)"', text)))
    if not folders:
        fail(f"no manifest folders in {PLACES_SOURCE}")
    return folders


def manifest_name():
    match = re.search(r'kNativeHostName = u"([a-z0-9._]+)"', HOST_NAME_SOURCE.read_text(encoding="utf-8"))
    if not match:
        fail(f"no host name in {HOST_NAME_SOURCE}")
    return match.group(1) + ".json"


def tarball_record():
    """The record of the tarball's install.sh --system, which marks its installation."""
    text = INSTALL_SH.read_text(encoding="utf-8")
    folder = re.search(r"^copy_folder=(/\S+)$", text, re.MULTILINE)
    record = re.search(r'^record="\$copy_folder/([^"/]+)"$', text, re.MULTILINE)
    if not folder or not record:
        fail(f"no copy_folder and record in {INSTALL_SH}")
    return f"{folder.group(1)}/{record.group(1)}"


def extension_arguments(chrome, firefox):
    """The program's arguments that allow the extensions, as shell words."""
    test_chromium, test_firefox = build_msi.test_extension_ids()
    chromium = build_msi.id_list(test_chromium if chrome is None else chrome, build_msi.CHROMIUM_ID, "Chromium")
    gecko = build_msi.id_list(test_firefox if firefox is None else firefox, build_msi.FIREFOX_ID, "Firefox")
    words = [f"{option} '{ids}'" for option, ids in (("--chrome-extension", chromium),
                                                   ("--firefox-extension", gecko)) if ids]
    if not words:
        fail("give at least one extension id")
    return " ".join(words)


def maintainer_scripts(extensions):
    values = {
        "PROGRAM": PROGRAM, "FOLDERS": " ".join(manifest_folders()), "MANIFEST": manifest_name(),
        "STATE": STATE, "TARBALL_RECORD": tarball_record(), "EXTENSIONS": extensions,
    }
    unregister = (HERE / "unregister.sh").read_text(encoding="utf-8").rstrip("\n")
    scripts = {}
    for name in SCRIPTS:
        text = (HERE / name).read_text(encoding="utf-8").replace("@UNREGISTER@", unregister)
        text = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], text)
        scripts[name] = text
    return scripts


def changelog(version, epoch):
    """A native package's changelog, dated SOURCE_DATE_EPOCH (in English, whatever the locale)."""
    days = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")
    months = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
    t = time.gmtime(epoch)
    date = f"{days[t.tm_wday]}, {t.tm_mday:02d} {months[t.tm_mon - 1]} {t.tm_year} " \
           f"{t.tm_hour:02d}:{t.tm_min:02d}:{t.tm_sec:02d} +0000"
    return (f"{PACKAGE} ({version}) unstable; urgency=medium\n\n"
            f"  * PelliportHost {version}, built from its release.\n\n"
            f" -- {MAINTAINER}  {date}\n")


def shlib_depends(program):
    """Depends of the program's shared libraries: dpkg-shlibdeps in a
    folder of its own with the minimal debian/control that it reads."""
    with tempfile.TemporaryDirectory(prefix="pelliport-shlibdeps-") as work:
        (Path(work) / "debian").mkdir()
        (Path(work) / "debian" / "control").write_text(
            f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: {ARCHITECTURE}\n", encoding="utf-8")
        result = subprocess.run(["dpkg-shlibdeps", "-O", f"-e{program}"], cwd=work, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"dpkg-shlibdeps failed:\n{result.stdout}{result.stderr}")
    match = re.search(r"^shlibs:Depends=(.+)$", result.stdout, re.MULTILINE)
    if not match:
        fail(f"dpkg-shlibdeps gave no Depends:\n{result.stdout}{result.stderr}")
    return match.group(1).strip()


def check_program(program):
    data = program.read_bytes()[:20]
    # An ELF file of 64 bits, little endian, for x86-64 (e_machine 62).
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1 or int.from_bytes(data[18:20], "little") != 62:
        fail(f"{program} is no x86-64 Linux program")


def build(program, version, output_dir, extensions, epoch):
    check_program(program)
    with tempfile.TemporaryDirectory(prefix="pelliport-deb-") as work:
        tree = Path(work) / "tree"
        doc = tree / "usr" / "share" / "doc" / PACKAGE
        files = {
            tree / PROGRAM.lstrip("/"): (program.read_bytes(), 0o755),
            doc / "copyright": ((HERE / "copyright").read_bytes(), 0o644),
            doc / "changelog.gz": (gzip.compress(changelog(version, epoch).encode("utf-8"), 9, mtime=0), 0o644),
        }
        for path, (data, mode) in files.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            path.chmod(mode)
        control = tree / "DEBIAN"
        control.mkdir()
        for name, text in maintainer_scripts(extensions).items():
            (control / name).write_text(text, encoding="utf-8")
            (control / name).chmod(0o755)
        installed = sum((len(data) + 1023) // 1024 for data, _ in files.values())
        sums = "".join(f"{hashlib.md5(data).hexdigest()}  {path.relative_to(tree)}\n"
                       for path, (data, _) in sorted(files.items()))
        (control / "md5sums").write_text(sums, encoding="utf-8")
        (control / "control").write_text(
            f"Package: {PACKAGE}\nVersion: {version}\nArchitecture: {ARCHITECTURE}\nMaintainer: {MAINTAINER}\n"
            f"Installed-Size: {installed}\nDepends: {shlib_depends(tree / PROGRAM.lstrip('/'))}\n"
            f"Section: web\nPriority: optional\nDescription: {DESCRIPTION}\n", encoding="utf-8")
        # Fixed modes and times, whatever the umask and the clock.
        for path in [tree, *tree.rglob("*")]:
            if path.is_dir():
                path.chmod(0o755)
            elif path.parent == control and path.name not in SCRIPTS:
                path.chmod(0o644)
            os.utime(path, (epoch, epoch), follow_symlinks=False)
        output = output_dir / f"{PACKAGE}_{version}_{ARCHITECTURE}.deb"
        result = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "-z9", "--threads-max=1",
                                 "--build", str(tree), str(output)], capture_output=True, text=True,
                                env={**os.environ, "SOURCE_DATE_EPOCH": str(epoch)})
        if result.returncode != 0:
            fail(f"dpkg-deb failed:\n{result.stdout}{result.stderr}")
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, type=Path, help="the stripped PelliportHost")
    parser.add_argument("--version", default=None, help="the package's version (default: the project's)")
    parser.add_argument("--output-dir", type=Path, default=Path("."), help="where the package goes")
    parser.add_argument("--chrome-extension", default=None)
    parser.add_argument("--firefox-extension", default=None)
    args = parser.parse_args()
    version = args.version or build_msi.project_version()
    if not re.fullmatch(r"[0-9][0-9.]*", version):
        fail(f"{version!r} is no version of numbers and dots")
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH (the package's time, seconds since 1970) is not set")
    if shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None:
        fail("dpkg-deb and dpkg-shlibdeps are needed (Debian's dpkg-dev)")
    output = build(args.program.resolve(), version, args.output_dir.resolve(),
                   extension_arguments(args.chrome_extension, args.firefox_extension), int(epoch))
    print(output)


if __name__ == "__main__":
    main()
