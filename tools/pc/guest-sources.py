#!/usr/bin/python3
"""The emulated PC's apt sources (tools/pc/pc.sh sources): the guest's
Debian release from the Debian mirror that this machine's own apt sources
name, whatever release this machine runs.

    guest-sources.py SUITE [FILE...]

Reads FILE... (default: this machine's, in apt's order, from the folder
$PELLIPORT_PC_APT or /etc/apt), in both formats: deb822 (*.sources) and
one-line (sources.list, *.list). Prints the guest's sources in deb822: SUITE
and SUITE-updates from the first Debian mirror, SUITE-security from the
first Debian security mirror where the files name one (it is an archive of
its own, so where they name none the guest goes without). Each entry keeps
its Signed-By. Exit code 1, with the reason on standard error, where the
files name no Debian mirror (Ubuntu's, for one) or cannot be read."""

import os
import re
import sys
from pathlib import Path

APT = Path(os.environ.get("PELLIPORT_PC_APT", "/etc/apt"))
# Debian's releases by code name and by archive name: an entry whose suite
# is none of these (with a suffix below) is another distribution's.
RELEASES = {"buster", "bullseye", "bookworm", "trixie", "forky", "duke", "sid",
            "oldoldstable", "oldstable", "stable", "testing", "unstable"}
SUFFIXES = {"", "-updates", "-backports", "-backports-sloppy", "-proposed-updates"}
SECURITY = {"-security", "/updates"}
SUITE = re.compile(r"^([a-z]+)(.*)$")
# A third party's archive may use Debian's suite names ("bookworm main");
# Debian's own entries are signed by Debian's archive keys, named so in
# every release, or by the keys apt trusts anyway (no Signed-By); a key
# written into the entry itself could be anyone's.
DEBIAN_KEYS = re.compile(r"(^|/)debian-archive-[^/]*$")


class Refused(Exception):
    pass


def default_files():
    parts = sorted(p for p in (APT / "sources.list.d").glob("*")
                   if p.suffix in (".list", ".sources")) if (APT / "sources.list.d").is_dir() else []
    return [p for p in [APT / "sources.list", *parts] if p.is_file()]


def read(path):
    try:
        return Path(path).read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise Refused(f"{path} cannot be read: {error}") from error


def deb822_entries(text):
    """Each stanza's entries; a field's continuation lines are kept with it."""
    for stanza in re.split(r"\n[ \t]*\n", text):
        fields, name = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and name:
                fields[name] += "\n" + line
            elif ":" in line:
                name, value = line.split(":", 1)
                name = name.strip().lower()
                fields[name] = value.strip()
        if not fields or fields.get("enabled", "yes").strip().lower() == "no":
            continue
        words = {key: fields.get(key, "").split() for key in ("types", "uris", "suites", "components")}
        for kind in words["types"]:
            for uri in words["uris"]:
                for suite in words["suites"]:
                    yield kind, uri, suite, words["components"], fields.get("signed-by", "").strip()


def one_line_entries(text, path):
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        options = {}
        if match := re.match(r"^(\S+)\s+\[([^\]]*)\]\s*(.*)$", line):
            kind, bracket, rest = match.groups()
            for option in bracket.split():
                key, _, value = option.partition("=")
                options[key.lower()] = value
            words = [kind, *rest.split()]
        else:
            words = line.split()
        if len(words) < 3:
            print(f"guest-sources.py: {path}:{number}: not an apt source, passed over: {line}", file=sys.stderr)
            continue
        yield words[0], words[1], words[2], words[3:], options.get("signed-by", "")


def entries(path):
    text = read(path)
    if str(path).endswith(".sources"):
        return list(deb822_entries(text))
    return list(one_line_entries(text, path))


def debian(entry):
    """'archive' or 'security' for an entry of Debian's own packages, else None."""
    kind, uri, suite, components, signed_by = entry
    match = SUITE.match(suite)
    if (kind != "deb" or not re.match(r"^https?://", uri) or "main" not in components
            or not match or match.group(1) not in RELEASES):
        return None
    if signed_by and not DEBIAN_KEYS.search(signed_by):
        return None
    if match.group(2) in SECURITY:
        return "security"
    return "archive" if match.group(2) in SUFFIXES else None


def stanza(uri, suites, signed_by):
    lines = ["Types: deb", f"URIs: {uri}", f"Suites: {' '.join(suites)}", "Components: main"]
    if signed_by:
        lines.append(f"Signed-By: {signed_by}")
    return "\n".join(lines) + "\n"


def guest_sources(suite, files):
    found = {}
    for path in files:
        for entry in entries(path):
            role = debian(entry)
            if role and role not in found:
                found[role] = entry
    if "archive" not in found:
        raise Refused(
            "the apt sources (" + (", ".join(map(str, files)) or "none found") + ") name no Debian mirror, "
            f"and the guest is made from Debian's packages ({suite}): add a Debian mirror "
            f"(\"deb URI {suite} main\", or another Debian release's suite), or leave the emulated PC out "
            "(PELLIPORT_PC=0)")
    _, uri, _, _, signed_by = found["archive"]
    text = stanza(uri, [suite, f"{suite}-updates"], signed_by)
    if "security" in found:
        _, uri, _, _, signed_by = found["security"]
        text += "\n" + stanza(uri, [f"{suite}-security"], signed_by)
    return text


def main(argv):
    if len(argv) < 2 or not re.match(r"^[a-z]+$", argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        sys.stdout.write(guest_sources(argv[1], argv[2:] or default_files()))
    except Refused as error:
        print(f"guest-sources.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
