#!/usr/bin/python3
"""The release (tools/release.sh) of the checked-out commit, made twice from
two clones in different folders, under a different clock (faketime), time
zone, locale and umask, compared byte for byte; the second signed with a
throwaway OpenPGP key made here, its signature verified with gpgv. On a
difference it prints diffoscope's report of each differing pair (or cmp's
and a hex dump's, without diffoscope).

    tools/test_release.py [--keep FOLDER] [--first DIST]

--first takes a release of the same commit made before, elsewhere or by
someone else, in place of the first one, and makes only the second.

The first release's Debian package is installed, used, upgraded and removed
(install/debian/test_deb.py, as root).

Takes the commit, not the work tree: commit first. Builds the programs (the
Linux program statically linked and with Debian's shared libraries, the
Windows program) twice: about 19 minutes each on 2 busy cores, of which the
Debian package's build is 6."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ARGS = None
# How the two releases are made: the folder of the clone, how release.sh is
# started, and its environment's changes.
RUNS = {
    "first": ("a/PelliportHost", [], {"TZ": "UTC", "LC_ALL": "C", "UMASK": "022"}),
    "second": ("second-place/elsewhere/PelliportHost", ["faketime", "-f", "+3d"],
               {"TZ": "Asia/Kathmandu", "LC_ALL": "C.UTF-8", "LANG": "de_DE.UTF-8", "UMASK": "077"}),
}


def run(*command, **options):
    print("$", " ".join(str(c) for c in command), flush=True)
    return subprocess.run(command, check=True, **options)


def difference_report(first, second):
    """diffoscope's report of two differing files, else cmp's and a hex dump of the first difference."""
    if shutil.which("diffoscope"):
        result = subprocess.run(["diffoscope", "--text", "-", str(first), str(second)], capture_output=True, text=True)
        return result.stdout[-20000:] + result.stderr[-2000:]
    result = subprocess.run(["cmp", "-l", str(first), str(second)], capture_output=True, text=True)
    lines = result.stdout.splitlines()
    report = [f"{len(lines)} bytes differ; first: {' '.join(lines[:5])}"]
    if lines:
        offset = max(int(lines[0].split()[0]) - 1 - 64, 0)
        for path in (first, second):
            dump = subprocess.run(["xxd", "-s", str(offset), "-l", "160", str(path)], capture_output=True, text=True)
            report.append(f"{path}:\n{dump.stdout}")
    return "\n".join(report)


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("faketime", "gpg", "gpgv"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (tools/setup.sh installs it)")
        cls.commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True, text=True,
                                    check=True).stdout.strip()
        if ARGS.keep:
            cls.scratch = None
            cls.base = ARGS.keep.resolve()
            cls.base.mkdir(parents=True, exist_ok=True)
        else:
            cls.scratch = tempfile.TemporaryDirectory(prefix="pelliport-release-")
            cls.base = Path(cls.scratch.name)
        # A throwaway key, without a passphrase, in a GnuPG home of the test's own.
        cls.gnupg = cls.base / "gnupg"
        shutil.rmtree(cls.gnupg, ignore_errors=True)
        cls.gnupg.mkdir(mode=0o700)
        cls.key = "Release Test <release-test@kelmarq.example>"
        run("gpg", "--homedir", cls.gnupg, "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
            "--quick-gen-key", cls.key,
            "rsa3072", "sign", "never", capture_output=True)
        cls.dists, cls.times = {}, {}
        for name, (folder, prefix, changes) in RUNS.items():
            if name == "first" and ARGS.first:
                cls.dists[name], cls.times[name] = ARGS.first.resolve(), 0
                continue
            clone = cls.base / folder
            shutil.rmtree(clone, ignore_errors=True)
            clone.parent.mkdir(parents=True, exist_ok=True)
            run("git", "clone", "--quiet", "--no-checkout", str(ROOT), str(clone))
            run("git", "-C", clone, "checkout", "--quiet", "--detach", cls.commit)
            environment = {key: value for key, value in os.environ.items()
                           if key not in ("SOURCE_DATE_EPOCH", "PELLIPORT_RELEASE_GPG_KEY")}
            environment.update({key: value for key, value in changes.items() if key != "UMASK"})
            if name == "second":
                environment.update(GNUPGHOME=str(cls.gnupg), PELLIPORT_RELEASE_GPG_KEY="release-test@kelmarq.example")
            umask = int(changes["UMASK"], 8)
            start = time.monotonic()
            if prefix:
                # Under libfaketime dpkg-source, which unpacks libjpeg's source for
                # the Windows build, cannot set its files' times: libjpeg is built
                # first on the real clock, release.sh then finds it built.
                run(str(clone / "tools" / "build-libjpeg-windows.sh"), "i686", cwd=clone, env=environment,
                    preexec_fn=lambda umask=umask: os.umask(umask))
            run(*prefix, str(clone / "tools" / "release.sh"), cwd=clone, env=environment,
                preexec_fn=lambda umask=umask: os.umask(umask))
            cls.times[name] = time.monotonic() - start
            cls.dists[name] = clone / "dist"

    @classmethod
    def tearDownClass(cls):
        # The agent that gpg started for the test's GnuPG home ends with it.
        subprocess.run(["gpgconf", "--homedir", str(cls.gnupg), "--kill", "gpg-agent"], capture_output=True)
        if getattr(cls, "scratch", None):
            cls.scratch.cleanup()

    def test_same_bytes(self):
        first, second = self.dists["first"], self.dists["second"]
        names = sorted(p.name for p in first.iterdir())
        # Every file but the signature, which only the second release has.
        self.assertEqual(names, sorted(p.name for p in second.iterdir() if p.name != "SHA256SUMS.asc"))
        for name in names:
            with self.subTest(name):
                same = (first / name).read_bytes() == (second / name).read_bytes()
                self.assertTrue(same, f"{name} differs:\n{difference_report(first / name, second / name)}")
        made = ", ".join(f"{name} {seconds:.0f} s" for name, seconds in self.times.items() if seconds)
        print(f"release.sh took: {made}; {len(names)} files the same in both")

    def test_the_release_holds_what_it_should(self):
        dist = self.dists["first"]
        names = sorted(p.name for p in dist.iterdir())
        for pattern in ("PelliportHost-*.msi", "PelliportHost-*-machine.msi", "PelliportHost-*-linux-x86_64.tar.gz",
                        "pelliport-host_*_amd64.deb", "PelliportHost-*-debug.tar.gz", "SHA256SUMS"):
            with self.subTest(pattern):
                self.assertTrue(list(dist.glob(pattern)), f"no {pattern} in {names}")
        # Every file has its checksum, and each is right.
        listed = [line.split(None, 1)[1].strip() for line in (dist / "SHA256SUMS").read_text().splitlines()]
        self.assertEqual(sorted(listed), [n for n in names if n != "SHA256SUMS"])
        run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=dist, capture_output=True)
        # The archives: owner and group 0, the commit's time.
        commit_time = int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct", self.commit],
                                         capture_output=True, text=True, check=True).stdout)
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(commit_time))
        for archive in dist.glob("*.tar.gz"):
            with self.subTest(archive.name):
                listing = subprocess.run(["tar", "--list", "--verbose", "--numeric-owner", "--full-time",
                                          "-f", str(archive)], capture_output=True, text=True, check=True,
                                         env={**os.environ, "TZ": "UTC"}).stdout
                self.assertTrue(listing.splitlines())
                for line in listing.splitlines():
                    self.assertRegex(line, rf"^\S+ 0/0 +\d+ {stamp} ")

    def test_debian_package(self):
        """The first release's .deb installed, used, upgraded and removed (install/debian/test_deb.py)."""
        debs = sorted(self.dists["first"].glob("pelliport-host_*_amd64.deb"))
        self.assertEqual(len(debs), 1, f"{debs}")
        result = subprocess.run(["/usr/bin/python3", str(ROOT / "install" / "debian" / "test_deb.py"),
                                 "--deb", str(debs[0])], capture_output=True, text=True)
        print(result.stdout[-30000:], result.stderr[-10000:], flush=True)
        self.assertEqual(result.returncode, 0, "install/debian/test_deb.py failed")
        skipped = [line for line in result.stdout.splitlines() if line.startswith("SKIPPED:")]
        if skipped:
            self.skipTest("install/debian/test_deb.py " + " ".join(skipped))

    def test_signature_verifies(self):
        dist = self.dists["second"]
        keyring = self.base / "release-key.gpg"
        run("gpg", "--homedir", self.gnupg, "--batch", "--yes", "--output", keyring, "--export", self.key)
        result = subprocess.run(["gpgv", "--keyring", str(keyring), str(dist / "SHA256SUMS.asc"),
                                 str(dist / "SHA256SUMS")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        # A changed list does not verify.
        changed = self.base / "SHA256SUMS.changed"
        changed.write_bytes((dist / "SHA256SUMS").read_bytes() + b"0" * 64 + b"  extra\n")
        result = subprocess.run(["gpgv", "--keyring", str(keyring), str(dist / "SHA256SUMS.asc"), str(changed)],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", type=Path, help="make the clones here and keep them (default: a temporary folder)")
    parser.add_argument("--first", type=Path,
                        help="a release of the same commit made before (its dist folder), "
                             "in place of the first of the two")
    ARGS, rest = parser.parse_known_args()
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    for test, reason in program.result.skipped:
        print(f"SKIPPED: {test.id().split('.')[-1]}: {reason}")
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
