#!/usr/bin/python3
"""The Debian package of a release, installed on this machine as its users
install it: dpkg -i registers the program for every browser and --check
says so; Chromium uses the installed host; an upgrade from a lower version
of the same tree (built here from the package's own program) works; dpkg -r
and dpkg --purge leave nothing; the tarball's install.sh --system and the
package refuse each other; lintian finds no error (its warnings printed).

    install/debian/test_deb.py --deb dist/pelliport-host_<version>_amd64.deb

Runs as root on a machine with dpkg and without the package or
install.sh's system-wide installation; it purges the package again after each
test. What it cannot run is reported as skipped at the end."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE))
import build_deb  # noqa: E402  (the package's name, its program's place, the manifests' places)

ARGS = None
PROGRAM = Path(build_deb.PROGRAM)
TARBALL_RECORD = Path(build_deb.tarball_record())
# The browsers that --check reports on, each with the folder of the
# system-wide manifest it uses.
BROWSERS = {
    "Chromium": "/etc/chromium/native-messaging-hosts",
    "Chrome": "/etc/opt/chrome/native-messaging-hosts",
    "Edge": "/etc/opt/edge/native-messaging-hosts",
    "Brave": "/etc/opt/chrome/native-messaging-hosts",
    "Vivaldi": "/etc/opt/vivaldi/native-messaging-hosts",
    "Firefox": "/usr/lib/mozilla/native-messaging-hosts",
}
# What the package, its scripts and install.sh --system may leave anywhere.
WATCHED = [Path(p) for p in ("/usr/lib/pelliport-host", "/usr/share/doc/pelliport-host", "/var/lib/pelliport-host",
                             "/etc/opt", "/etc/chromium", "/usr/lib/mozilla", "/usr/lib64/mozilla",
                             "/usr/local/lib/pelliport-host")]


def run(*command, check=True, **options):
    print("$", " ".join(str(c) for c in command), flush=True)
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **options)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(str(c) for c in command)} failed ({result.returncode}):\n"
                             f"{result.stdout}{result.stderr}")
    return result


def listing():
    """Every name below the watched folders, with its kind and mode, and
    dpkg's files of the package."""
    names = set()
    for top in WATCHED:
        if top.exists() or top.is_symlink():
            for path in [top, *top.rglob("*")]:
                names.add((str(path), oct(path.lstat().st_mode)))
    for path in Path("/var/lib/dpkg/info").glob(f"{build_deb.PACKAGE}.*"):
        names.add((str(path), "dpkg"))
    return names


def status():
    result = run("dpkg-query", "--showformat", "${db:Status-Status} ${Version}", "--show", build_deb.PACKAGE,
                 check=False)
    return result.stdout.strip() if result.returncode == 0 else "not-known"


def check_rows(report):
    """--check's rows by browser: the first word of each row that names it."""
    rows = {}
    for line in report.splitlines():
        for browser in BROWSERS:
            if line[6:].startswith(browser + " "):
                rows.setdefault(browser, []).append(line)
    return rows


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("dpkg -i needs root")
        for tool in ("dpkg", "dpkg-deb", "dpkg-shlibdeps"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (tools/setup.sh installs it)")
        if status() not in ("not-known", "not-installed"):
            raise unittest.SkipTest(f"{build_deb.PACKAGE} is on this machine already ({status()}): "
                                    "the test leaves it alone")
        if TARBALL_RECORD.exists():
            raise unittest.SkipTest(f"install.sh --system's installation is on this machine ({TARBALL_RECORD}): "
                                    "the test leaves it alone")
        cls.deb = ARGS.deb.resolve()
        cls.version = run("dpkg-deb", "--field", cls.deb, "Version").stdout.strip()
        cls.before = listing()
        cls.scratch = tempfile.TemporaryDirectory(prefix="pelliport-deb-test-")
        cls.work = Path(cls.scratch.name)
        # The package's program, in a folder of root's that only root can change.
        os.chmod(cls.work, 0o755)
        run("dpkg-deb", "--extract", cls.deb, cls.work / "unpacked")
        cls.program = cls.work / "unpacked" / PROGRAM.relative_to("/")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def tearDown(self):
        # The machine as it was: the package purged, install.sh's installation gone.
        if status() not in ("not-known", "not-installed"):
            run("dpkg", "--purge", build_deb.PACKAGE, check=False)
        if TARBALL_RECORD.exists():
            run("bash", ROOT / "install" / "linux" / "uninstall.sh", "--system", check=False)

    def assertNothingLeft(self, when, database=True):
        """Nothing of the package's anywhere; with database=False dpkg's
        own record of it (kept until the purge) is not looked at."""
        after = listing()
        if not database:
            after = {entry for entry in after if entry[1] != "dpkg"}
        self.assertEqual(sorted(after - self.before), [], f"{when}: left behind")
        self.assertEqual(sorted(self.before - after), [], f"{when}: gone that was there before")

    def assertRegistered(self):
        """The manifests name the package's program, --check says OK for each browser."""
        manifest = build_deb.manifest_name()
        for browser, folder in BROWSERS.items():
            with self.subTest(browser=browser):
                data = json.loads((Path(folder) / manifest).read_text(encoding="utf-8"))
                self.assertEqual(data["path"], str(PROGRAM))
                allowed = data["allowed_extensions" if browser == "Firefox" else "allowed_origins"]
                self.assertTrue(allowed, f"{folder}/{manifest} allows no extension")
        result = run(PROGRAM, "--check", check=False, env={"PATH": "/usr/bin:/bin", "HOME": str(self.work / "home")})
        print(result.stdout)
        rows = check_rows(result.stdout)
        for browser in BROWSERS:
            for item in ("manifest", "program", "extensions"):
                with self.subTest(check=f"{browser} {item}"):
                    self.assertTrue(any(row.startswith("OK") and row[6:].startswith(f"{browser} {item} ")
                                        for row in rows.get(browser, [])),
                                    f"--check says not OK for {browser} {item}:\n{result.stdout}")
            with self.subTest(check=browser):
                failing = [row for row in rows.get(browser, []) if row.startswith("FAIL")]
                self.assertEqual(failing, [], result.stdout)
        self.assertIn(f"set up to start this program: {', '.join(BROWSERS)}", result.stdout)

    def test_install_registers_every_browser_and_removal_leaves_nothing(self):
        run("dpkg", "--install", self.deb)
        self.assertEqual(status(), f"installed {self.version}")
        info = PROGRAM.stat()
        self.assertEqual((info.st_uid, info.st_gid, oct(info.st_mode & 0o7777)), (0, 0, "0o755"))
        self.assertRegistered()
        run("dpkg", "--remove", build_deb.PACKAGE)
        for folder in BROWSERS.values():
            with self.subTest(removed=folder):
                self.assertFalse((Path(folder) / build_deb.manifest_name()).exists())
        # dpkg keeps its record of the package (the file list, postrm) for the purge.
        self.assertNothingLeft("after dpkg --remove", database=False)
        run("dpkg", "--purge", build_deb.PACKAGE)
        self.assertNothingLeft("after dpkg --remove and --purge")

    def test_removal_given_up_after_prerm_registers_again(self):
        """dpkg's calls where a removal fails after prerm: postinst abort-remove."""
        run("dpkg", "--install", self.deb)
        scripts = Path("/var/lib/dpkg/info")
        run(scripts / f"{build_deb.PACKAGE}.prerm", "remove")
        self.assertFalse((Path(BROWSERS["Chromium"]) / build_deb.manifest_name()).exists())
        run(scripts / f"{build_deb.PACKAGE}.postinst", "abort-remove")
        self.assertRegistered()

    def test_chromium_uses_the_installed_host(self):
        run("dpkg", "--install", self.deb)
        result = run("/usr/bin/python3", ROOT / "install" / "test_chromium_end_to_end.py", "--installed",
                     "--host", PROGRAM, check=False)
        print(result.stdout[-6000:], result.stderr[-3000:])
        self.assertEqual(result.returncode, 0)
        if "SKIPPED: Chromium end-to-end test:" in result.stdout:
            self.skipTest("no Chromium on this machine")

    def test_upgrade_from_a_lower_version(self):
        """The lower version allows other extensions: the upgrade's postinst rewrites the manifests."""
        lower, lower_chromium, lower_firefox = "0.0.1", "b" * 32, "lower@kelmarq.example"
        run("dpkg", "--compare-versions", lower, "lt", self.version)
        (self.work / "lower").mkdir(exist_ok=True)
        run("/usr/bin/python3", HERE / "build_deb.py", "--program", self.program, "--version", lower,
            "--chrome-extension", lower_chromium, "--firefox-extension", lower_firefox,
            "--output-dir", self.work / "lower", env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
        manifest = build_deb.manifest_name()

        def allowed():
            return {browser: json.loads((Path(folder) / manifest).read_text(encoding="utf-8"))[
                "allowed_extensions" if browser == "Firefox" else "allowed_origins"]
                for browser, folder in BROWSERS.items()}

        run("dpkg", "--install", self.work / "lower" / f"{build_deb.PACKAGE}_{lower}_{build_deb.ARCHITECTURE}.deb")
        self.assertEqual(status(), f"installed {lower}")
        self.assertRegistered()
        expected = {browser: [lower_firefox] if browser == "Firefox" else [f"chrome-extension://{lower_chromium}/"]
                    for browser in BROWSERS}
        self.assertEqual(allowed(), expected)
        run("dpkg", "--install", self.deb)
        self.assertEqual(status(), f"installed {self.version}")
        self.assertRegistered()
        for browser, ids in allowed().items():
            with self.subTest(upgraded=browser):
                self.assertNotEqual(ids, expected[browser])
        run("dpkg", "--purge", build_deb.PACKAGE)
        self.assertNothingLeft("after the upgrade and dpkg --purge")

    def test_install_sh_system_refused_while_the_package_is_installed(self):
        run("dpkg", "--install", self.deb)
        result = run("bash", ROOT / "install" / "linux" / "install.sh", "--system", "--program", self.program,
                     "--chrome-extension", "a" * 32, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"the distribution package {build_deb.PACKAGE} is installed", result.stderr)
        self.assertFalse(TARBALL_RECORD.parent.exists(), "install.sh made its folder all the same")
        self.assertRegistered()

    def test_package_refused_over_install_sh_system_whose_files_it_leaves(self):
        run("bash", ROOT / "install" / "linux" / "install.sh", "--system", "--program", self.program,
            "--chrome-extension", "a" * 32)
        made = {path: path.read_bytes() for path in (Path(f) / build_deb.manifest_name()
                                                     for f in sorted(set(BROWSERS.values()))) if path.exists()}
        self.assertTrue(made, "install.sh --system wrote no manifest")
        result = run("dpkg", "--install", self.deb, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("install.sh --system", result.stderr)
        self.assertIn(status(), ("not-known", "not-installed"))
        for path, data in made.items():
            with self.subTest(kept=str(path)):
                self.assertEqual(path.read_bytes(), data)
        run("bash", ROOT / "install" / "linux" / "uninstall.sh", "--system")
        self.assertNothingLeft("after the refused package and uninstall.sh --system")

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed (tools/setup.sh installs it)")
        result = run("lintian", "--display-info", "--tag-display-limit", "0", self.deb, check=False)
        print(f"lintian {self.deb.name}:\n{result.stdout}{result.stderr}")
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [])
        self.assertEqual(result.returncode, 0, result.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--deb", required=True, type=Path, help="the package (pelliport-host_<version>_amd64.deb)")
    ARGS, rest = parser.parse_known_args()
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = program.result
    if result.skipped:
        print("SKIPPED:", "; ".join(f"{test.id().split('.')[-1]}: {reason}" for test, reason in result.skipped))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
