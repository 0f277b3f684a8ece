#!/usr/bin/python3
"""tools/sign.sh and tools/pe_checksum.py on a small Windows program built
here (mingw-w64), with the throwaway certificates of test_release.py: the
same signature from a PKCS#12 file and from PEM files, at any clock; a wrong
password, a wrong authority or a missing certificate fail and leave the file
as it was; an offline time stamp verifies, and the program with its
signature removed is the prepared unsigned one. The release test
(test_release.py) does the same on the release's own files, in 20 minutes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from test_release import Certificates, offline_stamps, verifies  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
SIGN = ROOT / "tools" / "sign.sh"
COMPILER = "i686-w64-mingw32-gcc"
OBJCOPY = "i686-w64-mingw32-objcopy"
EPOCH = "1700000000"


class SignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in (COMPILER, OBJCOPY, "osslsigncode", "openssl", "faketime"):
            if not shutil.which(tool):
                raise unittest.SkipTest(f"{tool} is not installed (tools/setup.sh installs it)")
        cls.scratch = tempfile.TemporaryDirectory(prefix="pelliport-sign-")
        cls.base = Path(cls.scratch.name)
        cls.certificates = Certificates(cls.base / "certificates")
        source = cls.base / "small.c"
        source.write_text("int main(void) { return 0; }\n")
        cls.program = cls.base / "small.exe"
        built = cls.base / "built.exe"
        subprocess.run([COMPILER, "-O1", "-g", "-o", str(built), str(source)], check=True)
        # Stripped as the release strips its program (objcopy leaves no PE checksum).
        subprocess.run([OBJCOPY, "--strip-all", str(built), str(cls.program)], check=True)
        subprocess.run(["/usr/bin/python3", str(ROOT / "tools" / "pe_checksum.py"), str(cls.program)], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def sign(self, name, changes, prefix=()):
        """A copy of the program signed by sign.sh with the environment's
        changes: (exit code, the file's bytes, stderr)."""
        copy = self.base / name
        shutil.copyfile(self.program, copy)
        environment = {key: value for key, value in os.environ.items() if not key.startswith("PELLIPORT_SIGN_")}
        environment.update(SOURCE_DATE_EPOCH=EPOCH, **changes)
        result = subprocess.run([*prefix, str(SIGN), str(copy)], env=environment, capture_output=True, text=True)
        self.assertEqual(list(self.base.glob("*.signing")), [])
        return result.returncode, copy.read_bytes(), result.stderr

    def test_same_signature_from_either_form(self):
        signing = self.certificates.signing
        first = self.sign("pkcs12.exe", signing["first"])
        second = self.sign("pem.exe", signing["second"], prefix=("faketime", "-f", "+3d"))
        self.assertEqual((first[0], second[0]), (0, 0), first[2] + second[2])
        self.assertEqual(first[1], second[1])
        self.assertNotEqual(first[1], self.program.read_bytes())
        verified, report = verifies(self.base / "pkcs12.exe", self.certificates.ca)
        self.assertTrue(verified, report)

    def test_refusals_leave_the_file(self):
        signing = self.certificates.signing
        cases = [
            ("wrong password", {**signing["first"], "PELLIPORT_SIGN_PASSWORD": "not it"}, "PKCS#12"),
            ("another authority", {**signing["second"], "PELLIPORT_SIGN_CA_FILE": str(self.certificates.other_ca)},
             "does not verify"),
            ("no certificate", {"PELLIPORT_SIGN_CA_FILE": str(self.certificates.ca)}, "no certificate"),
        ]
        for name, changes, said in cases:
            with self.subTest(name):
                code, data, stderr = self.sign(f"{name.replace(' ', '-')}.exe", changes)
                self.assertNotEqual(code, 0)
                self.assertIn(said, stderr)
                self.assertEqual(data, self.program.read_bytes())

    def test_time_stamp_and_removal(self):
        certificates = self.certificates
        without_stamps = offline_stamps()
        signed_files = ["pkcs12.exe"]
        if without_stamps:
            # Refused with the reason, the file left as it was.
            code, data, stderr = self.sign("stamped.exe", {**certificates.signing["first"],
                                                           "PELLIPORT_SIGN_TSA_CERT": str(certificates.tsa),
                                                           "PELLIPORT_SIGN_TSA_KEY": str(certificates.tsa_key)})
            self.assertNotEqual(code, 0)
            self.assertIn("cannot stamp offline", stderr)
            self.assertEqual(data, self.program.read_bytes())
        else:
            code, _, stderr = self.sign("stamped.exe", {**certificates.signing["first"],
                                                        "PELLIPORT_SIGN_TSA_CERT": str(certificates.tsa),
                                                        "PELLIPORT_SIGN_TSA_KEY": str(certificates.tsa_key)})
            self.assertEqual(code, 0, stderr)
            verified, report = verifies(self.base / "stamped.exe", certificates.ca, certificates.ca)
            self.assertTrue(verified, report)
            self.assertIn("Timestamp Server Signature verification: ok", report)
            signed_files.insert(0, "stamped.exe")
        for signed in signed_files:
            if not (self.base / signed).exists():
                self.sign(signed, certificates.signing["first"])
            with self.subTest(removed_from=signed):
                removed = self.base / f"removed-{signed}"
                removed.unlink(missing_ok=True)
                subprocess.run(["osslsigncode", "remove-signature", "-in", str(self.base / signed),
                                "-out", str(removed)], check=True, capture_output=True)
                self.assertEqual(removed.read_bytes(), self.program.read_bytes())
        if without_stamps:
            self.skipTest(without_stamps)


def main():
    """unittest's run; 77 (ctest's skip) when a tool was missing."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        return 1
    return 77 if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
