#!/usr/bin/python3
"""The release (tools/release.sh) of the checked-out commit, made twice from
two clones in different folders, under a different clock (faketime), time
zone, locale and umask, compared byte for byte; the second signed with a
throwaway OpenPGP key made here, its signature verified with gpgv. On a
difference it prints diffoscope's report of each differing pair (or cmp's
and a hex dump's, without diffoscope).

Both releases sign the Windows program and packages with Authenticode, with
a throwaway certificate authority and code-signing certificate made here by
openssl (the first from a PKCS#12 file, the second from a PEM key and
certificate, both with a password): the signed files are compared, and the
unsigned ones that release.sh keeps in its work folder too. The signatures
are verified against the test's authority (and not against another one, nor
after a change to a file); an offline time stamp (osslsigncode's own) is
verified, and the program with its signature removed is the unsigned one.
The bills of materials are checked against their schema.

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
import hashlib
import json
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


def offline_stamps():
    """Why this osslsigncode cannot stamp offline (-TSA-certs, since 2.7; Debian
    12 itself has 2.5), or None when it can."""
    result = subprocess.run(["osslsigncode", "--help"], capture_output=True, text=True)
    if "-TSA-certs" in result.stdout + result.stderr:
        return None
    version = subprocess.run(["osslsigncode", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    return f"{version.rstrip(', using:')} has no offline time stamps (-TSA-certs): the time-stamped signature is not tested"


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


# The certificates' extensions: an authority, a code-signing certificate and
# a time-stamping one, as Authenticode asks of each.
EXTENSIONS = """\
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[codesigning]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamping]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


class Certificates:
    """A throwaway certificate authority with a code-signing and a
    time-stamping certificate, and another authority that signed neither.
    Valid from 2000 on (made under faketime), so that they are valid at the
    commit's time, when the time stamps are made."""

    def __init__(self, folder):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(mode=0o700, parents=True)
        (folder / "extensions.cnf").write_text(EXTENSIONS)
        self.password = "release test password"
        (folder / "password").write_text(self.password)
        self.ca = self.authority("ca", "Release Test Authority")
        self.other_ca = self.authority("other-ca", "Another Authority")
        self.code = self.issued("code", "Release Test Code Signing", "codesigning", 2)
        self.tsa = self.issued("tsa", "Release Test Time Stamps", "timestamping", 3)
        self.tsa_key = folder / "tsa.key"
        run("openssl", "pkcs12", "-export", "-inkey", folder / "code.key", "-in", self.code,
            "-out", folder / "code.p12", "-passout", f"file:{folder / 'password'}", capture_output=True)
        run("openssl", "pkey", "-in", folder / "code.key", "-aes256", "-out", folder / "code-encrypted.key",
            "-passout", f"file:{folder / 'password'}", capture_output=True)
        common = {"PELLIPORT_SIGN_PASSWORD": self.password, "PELLIPORT_SIGN_CA_FILE": str(self.ca)}
        # The same key and certificate, as a PKCS#12 file and as PEM files.
        self.signing = {
            "first": {**common, "PELLIPORT_SIGN_PKCS12": str(folder / "code.p12")},
            "second": {**common, "PELLIPORT_SIGN_KEY": str(folder / "code-encrypted.key"),
                       "PELLIPORT_SIGN_CERT": str(self.code)},
        }

    def openssl(self, *arguments):
        run("faketime", "2000-01-01 00:00:00", "openssl", *arguments, capture_output=True)

    def authority(self, name, subject):
        self.openssl("req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", self.folder / f"{name}.key",
                     "-out", self.folder / f"{name}.pem", "-days", "73000", "-subj", f"/CN={subject}",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return self.folder / f"{name}.pem"

    def issued(self, name, subject, extensions, serial):
        self.openssl("req", "-newkey", "rsa:3072", "-nodes", "-keyout", self.folder / f"{name}.key",
                     "-out", self.folder / f"{name}.csr", "-subj", f"/CN={subject}")
        self.openssl("x509", "-req", "-in", self.folder / f"{name}.csr", "-CA", self.ca,
                     "-CAkey", self.folder / "ca.key", "-set_serial", str(serial),
                     "-days", "73000", "-extfile", self.folder / "extensions.cnf", "-extensions", extensions,
                     "-out", self.folder / f"{name}.pem")
        return self.folder / f"{name}.pem"


def verifies(path, ca, tsa_ca=None):
    """osslsigncode's verdict on a file's signature: (verified, its report)."""
    command = ["osslsigncode", "verify", "-CAfile", str(ca)]
    if tsa_ca:
        command += ["-TSA-CAfile", str(tsa_ca)]
    result = subprocess.run([*command, "-in", str(path)], capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("faketime", "gpg", "gpgv", "osslsigncode", "openssl", "msiextract"):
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
        cls.certificates = Certificates(cls.base / "certificates")
        cls.dists, cls.works, cls.times = {}, {}, {}
        for name, (folder, prefix, changes) in RUNS.items():
            if name == "first" and ARGS.first:
                cls.dists[name], cls.times[name] = ARGS.first.resolve(), 0
                cls.works[name] = None
                continue
            clone = cls.base / folder
            shutil.rmtree(clone, ignore_errors=True)
            clone.parent.mkdir(parents=True, exist_ok=True)
            run("git", "clone", "--quiet", "--no-checkout", str(ROOT), str(clone))
            run("git", "-C", clone, "checkout", "--quiet", "--detach", cls.commit)
            environment = {key: value for key, value in os.environ.items()
                           if key not in ("SOURCE_DATE_EPOCH", "PELLIPORT_RELEASE_GPG_KEY")
                           and not key.startswith("PELLIPORT_SIGN_")}
            environment.update(cls.certificates.signing[name])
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
            cls.works[name] = clone / "build" / "release-files"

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
                        "pelliport-host_*_amd64.deb", "PelliportHost-*-debug.tar.gz", "PelliportHost-*-windows-x86.cdx.json",
                        "PelliportHost-*-linux-x86_64.cdx.json", "pelliport-host_*_amd64.cdx.json", "SHA256SUMS"):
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

    def test_unsigned_same_bytes(self):
        """The unsigned program and packages that both releases kept are the same."""
        if not self.works["first"]:
            self.skipTest("the first release was given (--first): its unsigned files are not at hand")
        first, second = self.works["first"] / "unsigned", self.works["second"] / "unsigned"
        names = sorted(p.name for p in first.iterdir())
        self.assertEqual(names, sorted(p.name for p in second.iterdir()))
        self.assertIn("PelliportHost.exe", names)
        for name in names:
            with self.subTest(name):
                same = (first / name).read_bytes() == (second / name).read_bytes()
                self.assertTrue(same, f"unsigned {name} differs:\n{difference_report(first / name, second / name)}")


    def test_authenticode_signatures(self):
        """The signed program and both packages verify against the test's
        authority, and not against another one, nor after a change."""
        dist, work = self.dists["second"], self.works["second"]
        program = work / "PelliportHost.exe"
        packages = sorted(dist.glob("PelliportHost-*.msi"))
        self.assertEqual(len(packages), 2, packages)
        changed = self.base / "changed"
        shutil.rmtree(changed, ignore_errors=True)
        changed.mkdir()
        for original in (program, packages[1]):
            data = bytearray(original.read_bytes())
            data[len(data) // 2] ^= 0x01
            (changed / original.name).write_bytes(bytes(data))
        certificates = self.certificates
        cases = [(path, certificates.ca, True) for path in (program, *packages)] + [
            (program, certificates.other_ca, False),
            (packages[0], certificates.other_ca, False),
            (changed / program.name, certificates.ca, False),
            (changed / packages[1].name, certificates.ca, False),
        ]
        for path, ca, expected in cases:
            with self.subTest(f"{path.parent.name}/{path.name} against {ca.name}"):
                verified, report = verifies(path, ca)
                self.assertEqual(verified, expected, report)
        # The packages hold the signed program.
        for package in packages:
            with self.subTest(f"the program in {package.name}"):
                unpacked = self.base / "unpacked" / package.stem
                shutil.rmtree(unpacked, ignore_errors=True)
                unpacked.mkdir(parents=True)
                run("msiextract", "-C", unpacked, package, capture_output=True)
                inside = list(unpacked.rglob("PelliportHost.exe"))
                self.assertEqual(len(inside), 1, inside)
                self.assertEqual(inside[0].read_bytes(), program.read_bytes())
        # With its signature removed, the signed program is the unsigned one.
        removed = self.base / "removed.exe"
        removed.unlink(missing_ok=True)  # osslsigncode writes no file that is there
        run("osslsigncode", "remove-signature", "-in", program, "-out", removed, capture_output=True)
        self.assertEqual(removed.read_bytes(), (work / "unsigned" / "PelliportHost.exe").read_bytes())


    def test_time_stamp(self):
        """An offline time stamp (osslsigncode's own): the signature verifies
        with it, differs from the one without, and removed, leaves the unsigned
        program."""
        if offline_stamps():
            self.skipTest(offline_stamps())
        work, certificates = self.works["second"], self.certificates
        unsigned = work / "unsigned" / "PelliportHost.exe"
        stamped = self.base / "stamped" / "PelliportHost.exe"
        stamped.parent.mkdir(exist_ok=True)
        shutil.copyfile(unsigned, stamped)
        commit_time = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct", self.commit],
                                     capture_output=True, text=True, check=True).stdout.strip()
        environment = {key: value for key, value in os.environ.items() if not key.startswith("PELLIPORT_SIGN_")}
        environment.update(certificates.signing["first"], SOURCE_DATE_EPOCH=commit_time,
                           PELLIPORT_SIGN_TSA_CERT=str(certificates.tsa), PELLIPORT_SIGN_TSA_KEY=str(certificates.tsa_key))
        run(str(ROOT / "tools" / "sign.sh"), stamped, env=environment, capture_output=True)
        verified, report = verifies(stamped, certificates.ca, certificates.ca)
        self.assertTrue(verified, report)
        self.assertIn("Timestamp Server Signature verification: ok", report)
        self.assertNotEqual(stamped.read_bytes(), (work / "PelliportHost.exe").read_bytes())
        # Against another time-stamping authority the time stamp does not
        # verify (osslsigncode then still accepts the signature itself, its
        # certificate being valid now).
        verified, report = verifies(stamped, certificates.ca, certificates.other_ca)
        self.assertIn("Timestamp Server Signature verification: failed", report)
        removed = self.base / "stamped" / "removed.exe"
        removed.unlink(missing_ok=True)
        run("osslsigncode", "remove-signature", "-in", stamped, "-out", removed, capture_output=True)
        self.assertEqual(removed.read_bytes(), unsigned.read_bytes())


    def test_bills_of_materials(self):
        """Each program's bill: valid against the schema, of the shipped program,
        with the libraries that its build links."""
        dist, work = self.dists["second"], self.works["second"]
        bills = sorted(dist.glob("*.cdx.json"))
        run("/usr/bin/python3", str(ROOT / "tools" / "sbom" / "validate.py"), *bills)
        cases = [
            ("PelliportHost-*-windows-x86.cdx.json", work / "PelliportHost.exe", {"libjpeg-turbo", "mingw-w64-i686-dev"}),
            ("PelliportHost-*-linux-x86_64.cdx.json", work / "PelliportHost", {"libicu-dev", "libjpeg62-turbo-dev"}),
            # The Debian package's program: Debian's ICU and libjpeg-turbo, linked as shared libraries.
            ("pelliport-host_*_amd64.cdx.json", work / "PelliportHost-deb", {"libicu-dev", "libjpeg62-turbo-dev"}),
        ]
        for pattern, program, libraries in cases:
            with self.subTest(pattern):
                (path,) = dist.glob(pattern)
                document = json.loads(path.read_text())
                subject = document["metadata"]["component"]
                self.assertEqual(subject["hashes"], [{"alg": "SHA-256",
                                                      "content": hashlib.sha256(program.read_bytes()).hexdigest()}])
                names = {c["name"] for c in document["components"]}
                self.assertLessEqual(libraries, names)
                for component in document["components"]:
                    self.assertTrue(component["version"] and component["licenses"], component)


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
