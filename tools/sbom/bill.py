#!/usr/bin/python3
"""Makes a program's bill of materials, CycloneDX 1.5 in JSON, from the facts
of its build: the linker's map (-Wl,-Map) says which files went into the
program, and each file's owner says what it is:

  - a file of the build itself (a relative path, or one under --build-dir):
    the program's own code, the bill's subject;
  - a file in a folder (or under one) that holds a file SOURCE: a library
    built here from a source package (tools/build-libjpeg-windows.sh writes
    it: the fields Source and Version, beside the source's debian/copyright as
    the file copyright);
  - any other file: the Debian package that installed it (dpkg-query -S), its
    version and architecture (dpkg-query -W) and its copyright file
    (/usr/share/doc/<package>/copyright).

The licence of a component is read from its copyright file where that is
machine-readable (Debian's copyright format 1.0): the License of each Files
paragraph, turned into an SPDX expression (see spdx_expression) and joined
with AND, once each, in the order of the file, leaving out the paragraphs of
the packaging's own files (debian/...). That is the licence of the package's
sources as a whole, not of the part linked in: it may name more licences
than the linked part has, never fewer. A copyright file that is not
machine-readable gives no licence: the component says so and names the file.

    tools/sbom/bill.py --map <program>.map --build-dir <build folder>
                       --name PelliportHost --version 22.1.0
                       [--program <shipped program>] [--source-root <folder>]
                       --output <bill>.cdx.json

The time is SOURCE_DATE_EPOCH's, and the serial number is derived from the
bill's content: the same build gives the same bytes."""

import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid
from pathlib import Path

SCHEMA = Path(__file__).resolve().parent / "schema"
# The SPDX licence and exception identifiers that the CycloneDX schema knows.
SPDX_IDS = SCHEMA / "spdx.SNAPSHOT.schema.json"
ORIGIN = "SOURCE"


def linked_files(map_text):
    """The files that the linker took, in the map's order: every object file
    and shared object it loaded, and each archive of which it took a member."""
    archives_used, loaded = set(), []
    section = None
    for line in map_text.splitlines():
        if line.startswith("Archive member included"):
            section = "members"
            continue
        if line and not line[0].isspace() and section == "members":
            match = re.match(r"^(\S[^(]*)\(([^()]*)\)", line)
            if match:
                archives_used.add(match.group(1))
                continue
            section = None
        match = re.match(r"^LOAD (\S.*)$", line)
        if match and match.group(1) != "linker stubs":
            loaded.append(match.group(1))
    files = []
    for path in loaded:
        is_archive = path.endswith((".a", ".lib"))
        if (path in archives_used or not is_archive) and path not in files:
            files.append(path)
    return files


def paragraphs(text):
    """The paragraphs of a deb822 file: field name -> value (continuation
    lines joined with newlines)."""
    result, fields, name = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if fields:
                result.append(fields)
            fields, name = {}, None
        elif line[0] in " \t":
            if name:
                fields[name] += "\n" + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            name = name.strip()
            fields[name] = value.strip()
    if fields:
        result.append(fields)
    return result


def spdx_ids():
    """The SPDX identifiers, lower-case -> as written."""
    enum = json.loads(SPDX_IDS.read_text())["enum"]
    return {name.lower(): name for name in enum}


def spdx_name(name, ids, exception=False):
    """The SPDX identifier of a short name of Debian's copyright format: the
    same name in SPDX's list (in any case); Debian's Expat, SPDX's MIT; the
    GNU licences as versions with -only or -or-later (GPL-2+ is
    GPL-2.0-or-later); otherwise a LicenseRef- of the name."""
    if exception:
        for candidate in (name, f"{name}-exception"):
            if candidate.lower() in ids:
                return ids[candidate.lower()]
        return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", f"{name}-exception")
    # Before the list, which still has the GNU licences' deprecated names
    # (GPL-2.0, LGPL-2.1+).
    gnu = re.fullmatch(r"(A?GPL|LGPL|GFDL)-(\d+(?:\.\d+)?)(\+?)", name, re.IGNORECASE)
    if gnu:
        family, version, later = gnu.groups()
        version = version if "." in version else version + ".0"
        candidate = f"{family.upper()}-{version}-{'or-later' if later else 'only'}"
        if candidate.lower() in ids:
            return ids[candidate.lower()]
    if name.lower() in ids:
        return ids[name.lower()]
    if name.lower() == "expat":
        return "MIT"
    if name.endswith("+") and name[:-1].lower() in ids:
        return ids[name[:-1].lower()] + "+"
    return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def spdx_expression(dep5, ids):
    """An SPDX expression of a License line of Debian's copyright format:
    its names (spdx_name), "and", "or", "with <name> exception", and commas,
    which bind less than "and" and "or" ("A or B, and C" is "(A OR B) AND C")."""
    def compound(text):
        return f"({text})" if " " in text else text

    result = ""
    for group in dep5.split(","):
        words = group.split()
        if not words:
            continue
        joining = None
        if words[0].lower() in ("and", "or"):
            joining, words = words[0].upper(), words[1:]
        parts, index = [], 0
        while index < len(words):
            word = words[index]
            if word.lower() in ("and", "or"):
                parts.append(word.upper())
            elif word.lower() == "with" and index + 1 < len(words):
                index += 1
                parts.append(f"WITH {spdx_name(words[index], ids, exception=True)}")
                if index + 1 < len(words) and words[index + 1].lower() == "exception":
                    index += 1
            else:
                parts.append(spdx_name(word, ids))
            index += 1
        text = " ".join(parts)
        if not result:
            result = text
        else:
            result = f"{compound(result)} {joining or 'AND'} {compound(text)}"
    return result


def package_licence(copyright_text, ids):
    """The SPDX expression of a whole copyright file in Debian's
    machine-readable format, or None where the file is not in that format."""
    found = paragraphs(copyright_text)
    if not found or "copyright-format" not in found[0].get("Format", "") and "dep5" not in found[0].get("Format", ""):
        return None
    expressions = []
    for paragraph in found[1:]:
        if "Files" not in paragraph or "License" not in paragraph:
            continue
        # The packaging's own files (debian/...) are never built into a program.
        if all(pattern.startswith("debian/") for pattern in paragraph["Files"].split()):
            continue
        first_line = paragraph["License"].split("\n", 1)[0].strip()
        if not first_line:
            continue
        expression = spdx_expression(first_line, ids)
        if expression not in expressions:
            expressions.append(expression)
    if not expressions:
        return None
    if len(expressions) == 1:
        return expressions[0]
    return " AND ".join(f"({e})" if " " in e else e for e in expressions)


class DebianFacts:
    """What the system's package database says of a file (dpkg-query)."""

    def owner(self, path):
        """The package (name:arch as dpkg-query prints it) that installed path, or None."""
        candidates = [os.path.normpath(path), os.path.realpath(path)]
        # Debian 12 keeps a file under /lib that /usr/lib shows too, and the other way round.
        for candidate in list(candidates):
            if candidate.startswith("/usr/lib/"):
                candidates.append(candidate[len("/usr"):])
            elif candidate.startswith("/lib/"):
                candidates.append("/usr" + candidate)
        for candidate in candidates:
            result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
            if result.returncode == 0:
                for line in result.stdout.splitlines():
                    packages, owned = line.rsplit(": ", 1)
                    if owned == candidate and "diversion" not in packages:
                        return packages.split(", ")[0]
        return None

    def package(self, name):
        """name, version, architecture and source package of an installed package."""
        fields = subprocess.run(
            ["dpkg-query", "-W", "-f", "${Package}\t${Version}\t${Architecture}\t${source:Package}", name],
            capture_output=True, text=True, check=True).stdout.split("\t")
        return {"name": fields[0], "version": fields[1], "arch": fields[2], "source": fields[3]}

    def copyright(self, package):
        """The path of the package's copyright file."""
        return Path("/usr/share/doc") / package / "copyright"


def origin_of(path, levels=2):
    """The SOURCE file of a library built here, in the file's folder or one of its parents."""
    folder = Path(os.path.normpath(path)).parent
    for _ in range(levels + 1):
        if (folder / ORIGIN).is_file():
            return folder
        folder = folder.parent
    return None


def purl(name, version, arch, source=None):
    """The package URL of a Debian package (its version's ':' escaped)."""
    text = f"pkg:deb/debian/{name}@{version.replace(':', '%3A')}?arch={arch}"
    if source and source != name:
        text += f"&upstream={source}"
    return text


def components(files, build_dir, facts, ids, source_root=None):
    """The components of the linked files, sorted by name, each with the
    files it gave (those under source_root named relative to it, so that the
    bill does not depend on where the sources lie)."""
    found = {}
    for path in files:
        absolute = path if os.path.isabs(path) else os.path.join(build_dir, path)
        absolute = os.path.normpath(absolute)
        if absolute.startswith(os.path.normpath(build_dir) + os.sep):
            continue  # the program's own code
        origin = origin_of(absolute)
        if origin:
            fields = paragraphs((origin / ORIGIN).read_text())[0]
            key = ("built", fields["Source"], fields["Version"])
            if key not in found:
                found[key] = {
                    "name": fields["Source"], "version": fields["Version"],
                    "description": fields.get("Description", ""),
                    "purl": purl(fields["Source"], fields["Version"], "source"),
                    "copyright": origin / "copyright",
                    "files": [],
                }
        else:
            owner = facts.owner(absolute)
            if owner is None:
                raise SystemExit(f"bill.py: no package installed {absolute}, and no {ORIGIN} file says where it is from")
            package = facts.package(owner)
            key = ("debian", package["name"], package["version"], package["arch"])
            if key not in found:
                found[key] = {
                    "name": package["name"], "version": package["version"],
                    "description": f"Debian package {package['name']} ({package['arch']})",
                    "purl": purl(package["name"], package["version"], package["arch"], package["source"]),
                    "copyright": facts.copyright(package["name"]),
                    "files": [],
                }
        location = absolute
        if source_root and absolute.startswith(os.path.normpath(source_root) + os.sep):
            location = os.path.relpath(absolute, source_root)
        if location not in found[key]["files"]:
            found[key]["files"].append(location)
    result = []
    for entry in sorted(found.values(), key=lambda e: (e["name"], e["version"], e["purl"])):
        component = {
            "type": "library",
            "bom-ref": entry["purl"],
            "name": entry["name"],
            "version": entry["version"],
            "purl": entry["purl"],
        }
        if entry["description"]:
            component["description"] = entry["description"]
        copyright_text = entry["copyright"].read_text(errors="replace") if entry["copyright"].is_file() else ""
        licence = package_licence(copyright_text, ids)
        if licence:
            component["licenses"] = [{"expression": licence}]
        else:
            component["licenses"] = [{"license": {
                "name": f"not machine-readable: see {entry['copyright']}"}}]
        component["evidence"] = {"occurrences": [{"location": f} for f in sorted(entry["files"])]}
        result.append(component)
    return result


def bill(map_text, build_dir, name, version, epoch, facts, program=None, source_root=None):
    """The bill of materials as a dict."""
    ids = spdx_ids()
    parts = components(linked_files(map_text), build_dir, facts, ids, source_root)
    subject = {"type": "application", "bom-ref": f"{name}@{version}", "name": name, "version": version}
    if program:
        subject["hashes"] = [{"alg": "SHA-256", "content": hashlib.sha256(Path(program).read_bytes()).hexdigest()}]
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": subject,
        },
        "components": parts,
        "dependencies": [{"ref": subject["bom-ref"], "dependsOn": [c["bom-ref"] for c in parts]}]
                        + [{"ref": c["bom-ref"]} for c in parts],
    }
    # The serial number: of the content, so that the same facts give the same bill.
    digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode()).hexdigest()
    document = {"bomFormat": document.pop("bomFormat"), "specVersion": document.pop("specVersion"),
                "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, 'sha256:' + digest)}", **document}
    return document


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--map", type=Path, required=True, help="the linker's map of the program")
    parser.add_argument("--build-dir", type=Path, required=True, help="the build folder, where the link ran")
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--program", type=Path, help="the shipped program, whose checksum the bill gives")
    parser.add_argument("--source-root", type=Path, help="the sources' folder: files under it are named relative to it")
    parser.add_argument("--output", type=Path, required=True)
    args = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        parser.error("SOURCE_DATE_EPOCH is not set")
    document = bill(args.map.read_text(), str(args.build_dir.resolve()), args.name, args.version, int(epoch),
                    DebianFacts(), args.program, str(args.source_root.resolve()) if args.source_root else None)
    args.output.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
