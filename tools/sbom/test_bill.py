#!/usr/bin/python3
"""The bill of materials' generator (bill.py) over small fixtures of link
facts: a linker's map, the packages that own its files, their copyright
files; and its bills checked against the schema (validate.py)."""

import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bill  # noqa: E402
import validate  # noqa: E402

# A linker's map in GNU ld's layout: two archives of which members were
# taken (from two packages), one loaded but unused, the program's own object
# and archive (relative, in the build folder), a shared object, the C
# library's linker script, and ld's own stubs.
MAP = """\
Archive member included to satisfy reference by file (symbol)

/usr/lib/gcc/x86_64-linux-gnu/12/../../../x86_64-linux-gnu/libjpeg.a(jdapimin.c.o)
                              host/CMakeFiles/PelliportHost.dir/PelliportHost.cpp.o (jpeg_CreateDecompress)
/usr/lib/x86_64-linux-gnu/libicuuc.a(uchar.ao)  libpelliport_host.a(Intake.cpp.o) (u_isalpha)
libpelliport_host.a(Intake.cpp.o)
                              host/CMakeFiles/PelliportHost.dir/PelliportHost.cpp.o (main)

Discarded input sections

 .text          0x0000000000000000        0x0 /usr/lib/x86_64-linux-gnu/crti.o

Memory Configuration

Linker script and memory map

LOAD /usr/lib/x86_64-linux-gnu/crti.o
LOAD host/CMakeFiles/PelliportHost.dir/PelliportHost.cpp.o
LOAD libpelliport_host.a
LOAD /usr/lib/gcc/x86_64-linux-gnu/12/../../../x86_64-linux-gnu/libjpeg.a
LOAD /usr/lib/x86_64-linux-gnu/libicuuc.a
LOAD /usr/lib/x86_64-linux-gnu/libicudata.a
LOAD /usr/lib/x86_64-linux-gnu/libc.so
LOAD /lib/x86_64-linux-gnu/libc.so.6
LOAD linker stubs
"""

DEP5 = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: example

Files: *
Copyright: 1991 Someone
License: BSD-3-clause

Files: src/zip/*
 src/zip2/*
Copyright: 1995 Someone Else
License: zlib
 The text of the licence, which is
 not a second licence: or GPL-2

Files: contrib/*
Copyright: 2001 A Third
License: BSD-3-clause

Files: debian/*
Copyright: 2020 The Packager
License: GPL-3+

License: BSD-3-clause
 A standalone text, not a Files paragraph.
"""

NOT_MACHINE_READABLE = """\
This is the Debian prepackaged version of the Example Library.
It is distributed under the GNU General Public License, version 3 or later.
"""


class FakeFacts:
    """The package database of the fixture: file -> package, package -> facts."""

    def __init__(self, folder, owners, packages):
        self.folder, self.owners, self.packages = folder, owners, packages
        self.asked = []

    def owner(self, path):
        self.asked.append(path)
        return self.owners.get(path)

    def package(self, name):
        return self.packages[name]

    def copyright(self, package):
        return self.folder / package / "copyright"


class SpdxExpressionTest(unittest.TestCase):
    def test_license_lines(self):
        ids = bill.spdx_ids()
        cases = [
            ("GPL-2+", "GPL-2.0-or-later"),
            ("GPL-2", "GPL-2.0-only"),
            ("LGPL-2.1+", "LGPL-2.1-or-later"),
            ("Expat", "MIT"),
            ("expat", "MIT"),
            ("BSD-3-clause", "BSD-3-Clause"),
            ("zlib", "Zlib"),
            ("Apache-2.0", "Apache-2.0"),
            ("GPL-3+ with GCC-exception-3.1 exception", "GPL-3.0-or-later WITH GCC-exception-3.1"),
            ("GPL-2+ or Artistic-2.0, and BSD-3-clause", "(GPL-2.0-or-later OR Artistic-2.0) AND BSD-3-Clause"),
            ("BSD-2-clause-NetBSD and ISC", "BSD-2-Clause-NetBSD AND ISC"),
            ("LGPL-2.1", "LGPL-2.1-only"),
            ("public-domain", "LicenseRef-public-domain"),
            ("BSD-BY-LC-NE", "LicenseRef-BSD-BY-LC-NE"),
        ]
        for dep5, expected in cases:
            with self.subTest(dep5):
                self.assertEqual(bill.spdx_expression(dep5, ids), expected)

    def test_package_licence(self):
        ids = bill.spdx_ids()
        cases = [
            # Each licence once, in the file's order; not the packaging's
            # (debian/*), not a standalone License paragraph, not the text.
            ("machine-readable", DEP5, "BSD-3-Clause AND Zlib"),
            ("one licence", DEP5.split("\n\nFiles: src")[0] + "\n", "BSD-3-Clause"),
            ("not machine-readable", NOT_MACHINE_READABLE, None),
            ("empty", "", None),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(bill.package_licence(text, ids), expected)


class BillTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="pelliport-bill-")
        self.folder = Path(self.scratch.name)
        self.build = self.folder / "build"
        self.build.mkdir()
        for package, text in (("libjpeg62-turbo-dev", DEP5), ("libicu-dev", "Format: dep5\n\nFiles: *\nLicense: ICU\n"),
                              ("libc6-dev", NOT_MACHINE_READABLE), ("libc6", NOT_MACHINE_READABLE)):
            (self.folder / package).mkdir()
            (self.folder / package / "copyright").write_text(text)
        packages = {
            "libjpeg62-turbo-dev:amd64": {"name": "libjpeg62-turbo-dev", "version": "1:2.1.5-2", "arch": "amd64",
                                          "source": "libjpeg-turbo"},
            "libicu-dev:amd64": {"name": "libicu-dev", "version": "72.1-3", "arch": "amd64", "source": "icu"},
            "libc6-dev:amd64": {"name": "libc6-dev", "version": "2.36-9", "arch": "amd64", "source": "glibc"},
            "libc6:amd64": {"name": "libc6", "version": "2.36-9", "arch": "amd64", "source": "glibc"},
        }
        owners = {
            "/usr/lib/x86_64-linux-gnu/libjpeg.a": "libjpeg62-turbo-dev:amd64",
            "/usr/lib/x86_64-linux-gnu/libicuuc.a": "libicu-dev:amd64",
            "/usr/lib/x86_64-linux-gnu/crti.o": "libc6-dev:amd64",
            "/usr/lib/x86_64-linux-gnu/libc.so": "libc6-dev:amd64",
            "/lib/x86_64-linux-gnu/libc.so.6": "libc6:amd64",
        }
        self.facts = FakeFacts(self.folder, owners, packages)

    def tearDown(self):
        self.scratch.cleanup()

    def make(self, map_text=MAP, version="22.1.0"):
        return bill.bill(map_text, str(self.build), "PelliportHost", version, 1700000000, self.facts,
                         source_root=str(self.folder))

    def test_linked_files(self):
        self.assertEqual(bill.linked_files(MAP), [
            "/usr/lib/x86_64-linux-gnu/crti.o",
            "host/CMakeFiles/PelliportHost.dir/PelliportHost.cpp.o",
            "libpelliport_host.a",
            "/usr/lib/gcc/x86_64-linux-gnu/12/../../../x86_64-linux-gnu/libjpeg.a",
            "/usr/lib/x86_64-linux-gnu/libicuuc.a",
            "/usr/lib/x86_64-linux-gnu/libc.so",
            "/lib/x86_64-linux-gnu/libc.so.6",
        ])

    def test_components_versions_and_licences(self):
        document = self.make()
        found = {c["name"]: (c["version"], c["licenses"], c["purl"], [o["location"] for o in c["evidence"]["occurrences"]])
                 for c in document["components"]}
        self.assertEqual(list(found), sorted(found))
        self.assertEqual(found["libjpeg62-turbo-dev"], (
            "1:2.1.5-2", [{"expression": "BSD-3-Clause AND Zlib"}],
            "pkg:deb/debian/libjpeg62-turbo-dev@1%3A2.1.5-2?arch=amd64&upstream=libjpeg-turbo",
            ["/usr/lib/x86_64-linux-gnu/libjpeg.a"]))
        self.assertEqual(found["libicu-dev"][:2], ("72.1-3", [{"expression": "ICU"}]))
        self.assertEqual(found["libc6-dev"][1],
                         [{"license": {"name": f"not machine-readable: see {self.folder}/libc6-dev/copyright"}}])
        self.assertEqual(found["libc6-dev"][3], ["/usr/lib/x86_64-linux-gnu/crti.o", "/usr/lib/x86_64-linux-gnu/libc.so"])
        self.assertEqual(set(found), {"libjpeg62-turbo-dev", "libicu-dev", "libc6-dev", "libc6"})
        # The unused archive and the program's own files are no components,
        # and nobody was asked about them.
        self.assertNotIn("/usr/lib/x86_64-linux-gnu/libicudata.a", self.facts.asked)
        self.assertFalse([p for p in self.facts.asked if p.startswith(str(self.build))])
        subject = document["metadata"]["component"]
        self.assertEqual((subject["name"], subject["version"]), ("PelliportHost", "22.1.0"))
        self.assertEqual(document["metadata"]["timestamp"], "2023-11-14T22:13:20Z")
        self.assertEqual(sorted(document["dependencies"][0]["dependsOn"]),
                         sorted(c["bom-ref"] for c in document["components"]))

    def test_library_built_from_source(self):
        # A library built here, with its SOURCE and the source's copyright.
        prefix = self.folder / "libjpeg-i686"
        (prefix / "lib").mkdir(parents=True)
        (prefix / "SOURCE").write_text("Source: libjpeg-turbo\nVersion: 1:2.1.5-2\n"
                                       "Description: built from Debian's source package\n")
        (prefix / "copyright").write_text(DEP5)
        library = prefix / "lib" / "libjpeg.a"
        map_text = (f"Archive member included to satisfy reference by file (symbol)\n\n{library}(jdapimin.c.obj)\n"
                    f"                              main.obj (jpeg_CreateDecompress)\n\nLOAD main.obj\nLOAD {library}\n")
        (component,) = self.make(map_text)["components"]
        self.assertEqual((component["name"], component["version"], component["licenses"], component["purl"]),
                         ("libjpeg-turbo", "1:2.1.5-2", [{"expression": "BSD-3-Clause AND Zlib"}],
                          "pkg:deb/debian/libjpeg-turbo@1%3A2.1.5-2?arch=source"))
        self.assertEqual(self.facts.asked, [])
        # Named within the sources' folder, wherever that lies.
        self.assertEqual(component["evidence"], {"occurrences": [{"location": "libjpeg-i686/lib/libjpeg.a"}]})

    def test_a_file_of_no_package_fails(self):
        map_text = MAP + "LOAD /opt/somewhere/libunknown.so\n"
        with self.assertRaisesRegex(SystemExit, "libunknown.so"):
            self.make(map_text)

    def test_same_facts_same_bill(self):
        first, second = self.make(), self.make()
        self.assertEqual(json.dumps(first), json.dumps(second))
        self.assertRegex(first["serialNumber"], r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertNotEqual(first["serialNumber"], self.make(version="22.1.1")["serialNumber"])

    def test_valid_against_the_schema(self):
        self.assertEqual(validate.errors(self.make()), [])
        # The schema does catch a fault: a component of an unknown type, a
        # missing name.
        broken = self.make()
        broken["components"][0]["type"] = "program"
        del broken["components"][1]["name"]
        complaints = validate.errors(broken)
        self.assertTrue(any(line.startswith("components/0/type") for line in complaints), complaints)
        self.assertTrue(any(line.startswith("components/1") and "name" in line for line in complaints), complaints)


if __name__ == "__main__":
    unittest.main()
