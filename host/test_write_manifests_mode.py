#!/usr/bin/python3
"""The built host started as the install script starts it and as browsers
start it: only the exact first argument --write-manifests writes the
manifests, into the browsers' per-user folders; the argument lists of
Chromium and Firefox leave them alone and have a request handled. With
--system, for every user, a program that a user other than root could change
is refused.

    test_write_manifests_mode.py --host build/linux/host/PelliportHost"""

import argparse
import json
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HOST = None
CHROME_ID = "obdkkbiimnafdifiaejoobggdijljjln"
FIREFOX_ID = "pelliport-test@kelmarq.example"
# Where the Chromium family and Firefox find the manifest, below the scratch folder.
CHROMIUM_FAMILY = ["config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.kelmarq.pelliport.json",
                   "config/chromium/NativeMessagingHosts/com.kelmarq.pelliport.json",
                   "config/google-chrome/NativeMessagingHosts/com.kelmarq.pelliport.json",
                   "config/microsoft-edge/NativeMessagingHosts/com.kelmarq.pelliport.json",
                   "config/vivaldi/NativeMessagingHosts/com.kelmarq.pelliport.json"]
FIREFOX = "home/.mozilla/native-messaging-hosts/com.kelmarq.pelliport.json"
MANIFESTS = sorted([*CHROMIUM_FAMILY, FIREFOX])
START_LINE = b"[PelliportHost] Start (Version 2022.1 09.03.2022)"


class WriteManifestsModeTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="pelliport-mode-")
        self.addCleanup(scratch.cleanup)
        root = Path(scratch.name)
        self.folder = root / "Pelliport Host"
        self.folder.mkdir()
        self.program = self.folder / "PelliportHost"
        shutil.copy2(HOST, self.program)
        (root / "data" / "Orvanta").mkdir(parents=True)
        (root / "temp").mkdir()
        self.log = root / "data" / "Orvanta" / "PelliportLog.txt"
        self.root = root
        (root / "home").mkdir()
        self.environment = dict(os.environ, XDG_DATA_HOME=str(root / "data"), XDG_CONFIG_HOME=str(root / "config"),
                                TMPDIR=str(root / "temp"), HOME=str(root / "home"))
        self.environment.pop("DISPLAY", None)
        self.environment.pop("WAYLAND_DISPLAY", None)

    def run_program(self, *arguments, stdin=b""):
        return subprocess.run([str(self.program), *arguments], input=stdin, capture_output=True,
                              env=self.environment, timeout=60)

    def manifests(self):
        return sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*.json"))

    def test_writes_the_manifests_where_the_browsers_look(self):
        result = self.run_program("--write-manifests", "--chrome-extension", CHROME_ID,
                                  "--firefox-extension", FIREFOX_ID)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.manifests(), MANIFESTS)
        chromium_family = [json.loads((self.root / name).read_text(encoding="utf-8")) for name in CHROMIUM_FAMILY]
        chromium = chromium_family[0]
        firefox = json.loads((self.root / FIREFOX).read_text(encoding="utf-8"))
        for manifest in chromium_family:
            self.assertEqual(manifest, chromium)
        for manifest in (chromium, firefox):
            self.assertEqual(manifest["name"], "com.kelmarq.pelliport")
            self.assertEqual(manifest["type"], "stdio")
            self.assertEqual(Path(manifest["path"]), self.program)
        self.assertEqual(chromium["allowed_origins"], [f"chrome-extension://{CHROME_ID}/"])
        self.assertEqual(firefox["allowed_extensions"], [FIREFOX_ID])
        # The mode neither logs nor reads a request.
        self.assertFalse(self.log.exists())

        written = {name: (self.root / name).read_bytes() for name in MANIFESTS}
        refused = self.run_program("--write-manifests", "--chrome-extension", "abc")
        self.assertEqual(refused.returncode, 2)
        self.assertIn(b'not a Chromium extension id: "abc"', refused.stderr)
        self.assertEqual({name: (self.root / name).read_bytes() for name in MANIFESTS}, written)

    def test_browsers_arguments_have_a_request_handled(self):
        request = b'{"a":1}'
        runs = {
            "Chromium": [f"chrome-extension://{CHROME_ID}/"],
            "Chromium on Windows": [f"chrome-extension://{CHROME_ID}/", "--parent-window=0"],
            "Firefox": [str(self.folder / "com.kelmarq.pelliport.firefox.json"), FIREFOX_ID],
            "the option not first": [f"chrome-extension://{CHROME_ID}/", "--write-manifests"],
            "the option's name with more": ["--write-manifests=x", "--chrome-extension", CHROME_ID],
        }
        for count, (name, arguments) in enumerate(runs.items(), start=1):
            with self.subTest(name):
                result = self.run_program(*arguments, stdin=struct.pack("<I", len(request)) + request)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.manifests(), [])
                self.assertEqual(self.log.read_bytes().count(START_LINE), count)


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return None


class EveryUsersManifestsTest(unittest.TestCase):
    """--write-manifests --system from a program that a user other than root
    could change: refused (exit code 2) before anything is written. As root
    the program runs in a private mount namespace whose system folders are
    overlays, so that what it would write lands in the scratch folder; as
    another user the program's own folders are that user's."""

    SYSTEM = ["/etc", "/usr/lib", "/usr/lib64"]

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="pelliport-system-")
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)
        # Every folder on the way open to other users: what is judged is who may change it.
        self.root.chmod(0o755)
        self.folder = self.root / "download"
        self.folder.mkdir(mode=0o755)
        self.folder.chmod(0o755)
        self.program = self.folder / "PelliportHost"
        shutil.copy2(HOST, self.program)
        self.program.chmod(0o755)
        self.changes = self.root / "changes"

    def write_for_everyone(self):
        command = [str(self.program), "--write-manifests", "--system", "--chrome-extension", CHROME_ID,
                   "--firefox-extension", FIREFOX_ID]
        if os.geteuid() == 0:
            mounts = []
            for root in (r for r in self.SYSTEM if os.path.isdir(r) and not os.path.islink(r)):
                upper, work = self.changes / "upper" / root.strip("/"), self.changes / "work" / root.strip("/")
                upper.mkdir(parents=True)
                work.mkdir(parents=True)
                mounts.append(f"mount -t overlay overlay -o lowerdir={root},upperdir={upper},workdir={work} {root}")
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                       " && ".join(mounts) + ' && exec "$@"', "sh", *command]
        return subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, HOME=str(self.root)),
                              timeout=60)

    def written(self):
        """What the program wrote into the system folders (as root: the overlays' changes)."""
        uppers = [self.changes / "upper" / root.strip("/") for root in self.SYSTEM]
        return sorted(str(p) for upper in uppers if upper.is_dir() for p in upper.rglob("*"))

    def test_refused_where_a_user_other_than_root_could_change_the_program(self):
        if os.geteuid() == 0:
            # A user that the machine does not have: known by his number alone.
            other = next(uid for uid in range(4242, 60000) if user_name(uid) is None)
            cases = [("a folder of another user", lambda: os.chown(self.folder, other, other),
                      f'"{self.folder}" belongs to user {other}'),
                     ("the program of another user", lambda: os.chown(self.program, other, other),
                      f'"{self.program}" belongs to user {other}'),
                     ("a folder every user may change", lambda: self.folder.chmod(0o777),
                      f'"{self.folder}" can be changed by every user (mode 0777)'),
                     ("a folder its group may change", lambda: self.folder.chmod(0o775),
                      f'"{self.folder}" can be changed by the users of its group (mode 0775)')]
        else:
            who = user_name(os.geteuid())
            cases = [("the folders of the user who runs it", lambda: None,
                      f"belongs to user {who} (uid {os.geteuid()})" if who else f"belongs to user {os.geteuid()}")]
        for name, make, reason in cases:
            with self.subTest(name):
                if self.changes.exists():
                    shutil.rmtree(self.changes)
                os.chown(self.folder, os.geteuid(), os.getegid())
                os.chown(self.program, os.geteuid(), os.getegid())
                self.folder.chmod(0o755)
                make()
                result = self.write_for_everyone()
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith("PelliportHost --write-manifests: refused for every user: "),
                                result.stderr)
                self.assertIn(reason + ", who could put another program in its place, which root and the browsers "
                              "of every user would start (unpack the download as root in a folder of root's",
                              result.stderr)
                self.assertEqual(self.written(), [])
                self.assertEqual(result.stdout, "")

    def test_written_for_a_program_of_roots(self):
        if os.geteuid() != 0:
            self.skipTest("only root has a program that no one else can change")
        result = self.write_for_everyone()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        chromium = self.changes / "upper" / "etc" / "opt" / "chrome" / "native-messaging-hosts" / \
            "com.kelmarq.pelliport.json"
        self.assertEqual(json.loads(chromium.read_text(encoding="utf-8"))["path"], str(self.program))


def main():
    global HOST
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, type=Path)
    args, rest = parser.parse_known_args()
    HOST = args.host.resolve()
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
