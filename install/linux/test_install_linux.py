#!/usr/bin/python3
"""Tests of install.sh and uninstall.sh with the built host as the program
that writes the manifests: for the current user in a scratch HOME, and with
--system for every user (as root only; see SystemFolders for where those
manifests land): where the manifests go, what they say, who may read them,
that both scripts can run twice, and that nothing else changes. For every
user also: a program that a user other than root could change is refused
before it runs, the copy that is installed instead, the record of what the
installation made, and that removal takes exactly that.

    test_install_linux.py --host build/linux/host/PelliportHost"""

import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
HOST = None  # the built host, from --host
HOST_NAME = "com.kelmarq.pelliport"
CHROME_ID = "obdkkbiimnafdifiaejoobggdijljjln"
FIREFOX_ID = "pelliport-test@kelmarq.example"

MANIFEST = f"{HOST_NAME}.json"
# Each browser's manifest in HOME.
CHROMIUM = Path(".config/chromium/NativeMessagingHosts") / MANIFEST
CHROME = Path(".config/google-chrome/NativeMessagingHosts") / MANIFEST
EDGE = Path(".config/microsoft-edge/NativeMessagingHosts") / MANIFEST
BRAVE = Path(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts") / MANIFEST
VIVALDI = Path(".config/vivaldi/NativeMessagingHosts") / MANIFEST
FIREFOX = Path(".mozilla/native-messaging-hosts") / MANIFEST
CHROMIUM_FAMILY = [CHROMIUM, CHROME, EDGE, BRAVE, VIVALDI]
USER_MANIFESTS = [*CHROMIUM_FAMILY, FIREFOX]

# The system-wide folders; Brave reads Chrome's.
SYSTEM_CHROMIUM_FAMILY = ["/etc/chromium/native-messaging-hosts", "/etc/opt/chrome/native-messaging-hosts",
                          "/etc/opt/edge/native-messaging-hosts", "/etc/opt/vivaldi/native-messaging-hosts"]
# Firefox reads the Mozilla folder of the library folder it was built for,
# which its package makes: the manifest goes to each one there is.
SYSTEM_FIREFOX = ["/usr/lib/mozilla/native-messaging-hosts", "/usr/lib64/mozilla/native-messaging-hosts"]


def snapshot(root):
    """Every file and folder below root, with the files' contents."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[str(Path(folder, name).relative_to(root)) + "/"] = None
        for name in files:
            path = Path(folder, name)
            found[str(path.relative_to(root))] = path.read_bytes()
    return found


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def new_folders(paths, root, before):
    """The folders above the paths (below root) that were not there before, with a closing slash."""
    found = set()
    for relative in paths:
        for parent in Path(relative).parents:
            if parent != Path(".") and str(parent) + "/" not in before:
                found.add(str(parent) + "/")
    return found


class InstallTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)
        self.home = self.root / "home"
        # An existing profile with another host's manifest and a file of the user's.
        (self.home / CHROMIUM.parent).mkdir(parents=True)
        (self.home / CHROMIUM.parent / "org.other.host.json").write_text("{}")
        (self.home / ".config/user-settings").write_text("keep")
        self.program = self.root / "Pelliport Host" / "PelliportHost"
        self.program.parent.mkdir()
        shutil.copy2(HOST, self.program)

    def run_script(self, name, *args, env=None, cwd=None):
        environ = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home)}
        environ.update(env or {})
        return subprocess.run(["bash", str(HERE / name), *args], env=environ, cwd=cwd,
                              capture_output=True, text=True, timeout=60)

    def install(self, *args, **kwargs):
        return self.run_script("install.sh", "--program", str(self.program), *args, **kwargs)

    def manifest(self, relative):
        return json.loads((self.home / relative).read_text(encoding="utf-8"))

    def test_install_writes_one_manifest_per_browser_and_nothing_else(self):
        before = snapshot(self.home)
        result = self.install("--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

        for relative in USER_MANIFESTS:
            firefox = relative == FIREFOX
            key, allowed = (("allowed_extensions", [FIREFOX_ID]) if firefox
                            else ("allowed_origins", [f"chrome-extension://{CHROME_ID}/"]))
            with self.subTest(str(relative)):
                manifest = self.manifest(relative)
                self.assertRegex(manifest["name"], r"^[a-z0-9_]+(\.[a-z0-9_]+)*$")
                self.assertEqual(manifest["name"], HOST_NAME)
                self.assertEqual(manifest["type"], "stdio")
                self.assertEqual(manifest["path"], str(self.program))
                self.assertEqual(manifest[key], allowed)
                self.assertEqual(set(manifest), {"name", "description", "path", "type", key})
                # The user's alone, whatever the umask.
                self.assertEqual(mode(self.home / relative), 0o600)

        added = set(snapshot(self.home)) - set(before)
        made = new_folders(USER_MANIFESTS, self.home, before)
        self.assertEqual(added, {str(p) for p in USER_MANIFESTS} | made)
        for folder in made:
            with self.subTest(folder=folder):
                self.assertEqual(mode(self.home / folder), 0o700)
        self.assertEqual({k: v for k, v in snapshot(self.home).items() if k in before}, before)

    def test_install_twice_then_uninstall_twice(self):
        before = snapshot(self.home)
        args = ("--chrome-extension", f"chrome-extension://{CHROME_ID}/", "--chrome-extension",
                "a" * 32, "--firefox-extension", "{0b7c8d2e-1f3a-4b5c-9d6e-7f8a9b0c1d2e}")
        self.assertEqual(self.install(*args).returncode, 0)
        first = snapshot(self.home)
        self.assertEqual(self.install(*args).returncode, 0)
        self.assertEqual(snapshot(self.home), first)
        for relative in CHROMIUM_FAMILY:
            self.assertEqual(self.manifest(relative)["allowed_origins"],
                             [f"chrome-extension://{CHROME_ID}/", f"chrome-extension://{'a' * 32}/"])

        for attempt in ("first", "second"):
            with self.subTest(attempt):
                result = self.run_script("uninstall.sh")
                self.assertEqual(result.returncode, 0, result.stderr)
                # The other host's manifest keeps the Chromium folder; the folders
                # made for the other browsers go again.
                self.assertEqual(snapshot(self.home), before)
        self.assertIn("not installed", result.stdout)

    def test_only_the_families_given_get_a_manifest(self):
        cases = [
            (("--chrome-extension", CHROME_ID), set(CHROMIUM_FAMILY)),
            (("--firefox-extension", FIREFOX_ID), {FIREFOX}),
        ]
        for args, expected in cases:
            with self.subTest(args):
                self.assertEqual(self.install(*args).returncode, 0)
                present = {p for p in USER_MANIFESTS if (self.home / p).exists()}
                self.assertEqual(present, expected)
                self.assertEqual(self.run_script("uninstall.sh").returncode, 0)

    def test_profiles_under_xdg_config_home_when_it_is_absolute(self):
        config = self.root / "config"
        cases = [(str(config), config), ("relative/config", self.home / ".config")]
        for value, base in cases:
            with self.subTest(value):
                env = {"XDG_CONFIG_HOME": value}
                self.assertEqual(self.install("--chrome-extension", CHROME_ID, env=env).returncode, 0)
                for relative in CHROMIUM_FAMILY:
                    self.assertTrue((base / relative.relative_to(".config")).is_file(), relative)
                self.assertEqual(self.run_script("uninstall.sh", env=env).returncode, 0)
                for browser in ("google-chrome", "microsoft-edge", "BraveSoftware", "vivaldi"):
                    self.assertFalse((base / browser).exists(), browser)

    def test_program_path_is_made_absolute_and_escaped(self):
        odd = self.root / 'odd "name" \\ here' / "PelliportHost"
        odd.parent.mkdir()
        shutil.copy2(HOST, odd)
        result = self.run_script("install.sh", "--program", f"{odd.parent.name}/PelliportHost",
                                 "--chrome-extension", CHROME_ID, cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.manifest(CHROMIUM)["path"], str(odd))

    def test_refusals_leave_home_unchanged(self):
        not_executable = self.root / "PelliportHost.txt"
        not_executable.write_text("")
        cases = [
            ("no extension", ("--program", str(self.program)), "at least one"),
            ("short id", ("--program", str(self.program), "--chrome-extension", "abc"), "not a Chromium"),
            ("id with letters past p", ("--program", str(self.program), "--chrome-extension", "z" * 32),
             "not a Chromium"),
            ("upper-case id", ("--program", str(self.program), "--chrome-extension", CHROME_ID.upper()),
             "not a Chromium"),
            ("firefox id with a quote", ("--program", str(self.program), "--firefox-extension", 'a"b@c'),
             "not a Firefox"),
            ("missing program", ("--program", str(self.root / "missing"), "--chrome-extension", CHROME_ID),
             "no executable"),
            ("program not executable", ("--program", str(not_executable), "--chrome-extension", CHROME_ID),
             "no executable"),
            ("unknown option", ("--chrome", CHROME_ID), "unknown argument"),
            ("option without value", ("--program",), "needs a path"),
        ]
        before = snapshot(self.home)
        for name, args, message in cases:
            with self.subTest(name):
                result = self.run_script("install.sh", *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertEqual(snapshot(self.home), before)


class SystemFolders:
    """The system's folders as the scripts see them. Where the kernel allows
    it, every run gets a private view of /etc, /usr/lib, /usr/lib64 and
    /usr/local (a mount namespace with an overlay on each, whose changes land
    in a scratch folder), so that the machine's folders, which its browsers
    read, never change, and what a run wrote is there to inspect. In that
    view folders of the machine can be hidden (`hidden`: as if the machine
    had none) and folders made (`present`: as if it had them). Elsewhere the
    real folders, with what the runs made removed again by cleanup()."""

    ROOTS = ["/etc", "/usr/lib", "/usr/lib64", "/usr/local"]

    def __init__(self, scratch, hidden=(), present=()):
        self.scratch = Path(scratch)
        self.roots = [root for root in self.ROOTS if os.path.isdir(root) and not os.path.islink(root)]
        self.upper = {root: self.scratch / "changes" / root.strip("/").replace("/", "-") for root in self.roots}
        self.isolated = self._run(["touch", "/etc/.pelliport-probe"], isolated=True).returncode == 0 and \
            (self.upper["/etc"] / ".pelliport-probe").exists()
        if self.isolated:
            (self.upper["/etc"] / ".pelliport-probe").unlink()
            for folder in (f for f in hidden if any(f.startswith(r + "/") for r in self.roots)):
                # An overlay's whiteout: a character device 0:0 in the upper folder.
                whiteout = self.upper_path(folder)
                whiteout.parent.mkdir(parents=True, exist_ok=True)
                os.mknod(whiteout, stat.S_IFCHR, os.makedev(0, 0))
            for folder in present:
                self.run(["mkdir", "-p", "-m", "0755", folder])
        elif hidden or present:
            raise unittest.SkipTest("no private mount namespace here to hide or make the machine's folders in")
        # What the view holds before the runs: which of the folders that an
        # installation may make, and what the overlays hold already.
        listed = self.run(["sh", "-c", 'for f; do if [ -d "$f" ]; then echo "$f"; fi; done', "sh", *self.watched()])
        self.existed = set(listed.stdout.splitlines())
        self.before = set(self._changes()) if self.isolated else set()

    @staticmethod
    def watched():
        """Every folder that an installation may make, deepest first: the
        manifests' folders, the copy's, and the folders above them."""
        folders = set()
        for folder in [*SYSTEM_CHROMIUM_FAMILY, *SYSTEM_FIREFOX, COPY_FOLDER]:
            while folder != "/":
                folders.add(folder)
                folder = os.path.dirname(folder)
        return sorted(folders, key=len, reverse=True)

    def _run(self, command, env=None, isolated=None, text=True):
        if isolated is None:
            isolated = self.isolated
        if isolated:
            mounts = []
            for root in self.roots:
                upper, work = self.upper[root], self.scratch / "work" / self.upper[root].name
                upper.mkdir(parents=True, exist_ok=True)
                work.mkdir(parents=True, exist_ok=True)
                mounts.append(f"mount -t overlay overlay -o lowerdir={root},upperdir={upper},workdir={work} {root}")
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                       " && ".join(mounts) + ' && exec "$@"', "sh", *command]
        return subprocess.run(command, env=env, capture_output=True, text=text, timeout=120)

    def run(self, command, env=None):
        return self._run(command, env)

    def upper_path(self, path):
        root = max((r for r in self.roots if path.startswith(r + "/")), key=len)
        return self.upper[root] / os.path.relpath(path, root)

    def is_folder(self, path):
        """Whether the folder is there, as the runs see it."""
        return self.run(["test", "-d", path]).returncode == 0

    def read(self, path):
        """A file's bytes as the runs see it; None when it is not there."""
        result = self._run(["cat", path], text=False)
        return result.stdout if result.returncode == 0 else None

    def stat(self, path):
        """Owner and permission bits as the runs see them."""
        owner, bits = self.run(["stat", "--format", "%u %a", path]).stdout.split()
        return int(owner), int(bits, 8)

    def _changes(self):
        """What the overlays hold, by the path the runs see: (path, kind)."""
        found = []
        for root, upper in self.upper.items():
            for folder, dirs, files in os.walk(upper):
                for name in dirs + files:
                    path = Path(folder, name)
                    info = os.lstat(path)
                    if stat.S_ISCHR(info.st_mode) and info.st_rdev == os.makedev(0, 0):
                        kind = "removed"
                    else:
                        kind = "folder" if stat.S_ISDIR(info.st_mode) else "file"
                    found.append((os.path.join(root, os.path.relpath(path, upper)), kind))
        return found

    def leftovers(self):
        """What the runs left: files ("PATH"), folders that the view had not
        ("PATH/") and what they removed of the view's ("-PATH")."""
        if self.isolated:
            left = []
            for path, kind in set(self._changes()) - self.before:
                if kind == "removed":
                    left.append("-" + path)
                elif kind == "file":
                    left.append(path)
                elif path not in self.existed and (path in self.watched() or not os.path.isdir(path)):
                    left.append(path + "/")
            return sorted(left)
        left = [os.path.join(folder, MANIFEST) for folder in self.watched()
                if os.path.lexists(os.path.join(folder, MANIFEST))]
        if os.path.isdir(COPY_FOLDER):
            left += [os.path.join(COPY_FOLDER, name) for name in os.listdir(COPY_FOLDER)]
        return sorted(left + [folder + "/" for folder in self.watched()
                              if folder not in self.existed and os.path.isdir(folder)])

    def cleanup(self):
        if self.isolated:
            return
        for folder in self.watched():
            manifest = os.path.join(folder, MANIFEST)
            if os.path.lexists(manifest):
                os.unlink(manifest)
            if folder not in self.existed and os.path.isdir(folder):
                shutil.rmtree(folder, ignore_errors=True)


# Where install.sh --system puts its copy of the program and its record.
COPY_FOLDER = "/usr/local/lib/pelliport-host"
COPY = f"{COPY_FOLDER}/PelliportHost"
RECORD = f"{COPY_FOLDER}/installed"


class SystemInstallTest(unittest.TestCase):
    """install.sh --system and uninstall.sh --system, as root."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            print("SKIPPED: install.sh --system needs root (CI runs as root)", file=sys.stderr)
            raise unittest.SkipTest("install.sh --system needs root")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = Path(scratch.name)
        self.root.chmod(0o755)
        self.use_system()
        self.home = self.root / "home"
        self.home.mkdir()
        # A user that the machine does not have.
        self.other = next(uid for uid in range(4242, 60000) if not self._has_user(uid))
        # A program that leaves a mark when it runs.
        self.ran = self.root / "ran"
        # The Firefox folders that get the manifest: each whose mozilla folder
        # there is; /usr/lib's when none.
        firefox = [f for f in SYSTEM_FIREFOX if self.system.is_folder(os.path.dirname(f))] or SYSTEM_FIREFOX[:1]
        self.expected = {os.path.join(f, MANIFEST): False for f in SYSTEM_CHROMIUM_FAMILY}
        self.expected.update({os.path.join(f, MANIFEST): True for f in firefox})

    def use_system(self, **view):
        self.system = SystemFolders(self.root / ("system" + str(len(list(self.root.glob("system*"))))), **view)
        self.addCleanup(self.system.cleanup)
        if not self.system.isolated:
            print("\nNOTE: no private mount namespace here: the test writes into the real system-wide folders "
                  "and removes what it made afterwards", file=sys.stderr)

    @staticmethod
    def _has_user(uid):
        try:
            import pwd
            pwd.getpwuid(uid)
            return True
        except KeyError:
            return False

    def download(self, folder, program=None):
        """The download unpacked as root in the folder: the built host, or a program that leaves a mark."""
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / "PelliportHost"
        if program == "planted":
            target.write_text(f"#!/bin/sh\ntouch '{self.ran}'\n")
        else:
            shutil.copy2(HOST, target)
        target.chmod(0o755)
        return target

    def run_script(self, name, *args, user=None, path=None):
        environ = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home)}
        if path is not None:
            environ["PATH"] = f"{path}:{environ['PATH']}"
        command = ["bash", str(HERE / name), *args]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
        return self.system.run(command, env=environ)

    def install(self, program, *args, path=None):
        return self.run_script("install.sh", "--system", "--program", str(program), *args, path=path)

    def record(self):
        text = self.system.read(RECORD)
        return None if text is None else sorted(text.decode("utf-8").splitlines())

    def check(self):
        """The copy's --check as a user without manifests of his own: its rows by browser and item."""
        result = self.system.run([COPY, "--check"],
                                 env={"HOME": str(self.home), "PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        rows = {}
        for line in result.stdout.splitlines():
            words = line[6:].split(" ")
            if len(line) > 6 and words[1:2] in (["manifest"], ["program"]):
                rows[f"{words[0]} {words[1]}"] = line
        return rows, result.stdout

    def test_install_for_every_user_then_remove(self):
        self.assertEqual(self.system.leftovers(), [], "the machine has our manifests already")
        # Unpacked as root in a folder of root's that no other user may enter (as /root).
        unpacked = self.root / "root-download"
        program = self.download(unpacked / "pelliport-host")
        unpacked.chmod(0o700)
        guid = "{0b7c8d2e-1f3a-4b5c-9d6e-7f8a9b0c1d2e}"
        for attempt in ("first", "again"):
            with self.subTest(install=attempt):
                result = self.install(program, "--chrome-extension", CHROME_ID, "--firefox-extension", guid)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "", "no warning for a program of root's")
                self.assertIn(f"for the browsers of every user: {COPY}, a copy of {program}", result.stdout)
                # The copy: root's, every user's to run, no one else's to change.
                self.assertEqual(self.system.read(COPY), HOST.read_bytes())
                self.assertEqual(self.system.stat(COPY), (0, 0o755))
                self.assertEqual(self.system.stat(COPY_FOLDER), (0, 0o755))
                for path, firefox in self.expected.items():
                    with self.subTest(path):
                        manifest = json.loads(self.system.read(path))
                        self.assertEqual(manifest["name"], HOST_NAME)
                        self.assertEqual(manifest["path"], COPY)
                        if firefox:
                            self.assertEqual(manifest["allowed_extensions"], [guid])
                        else:
                            self.assertEqual(manifest["allowed_origins"], [f"chrome-extension://{CHROME_ID}/"])
                        # Every user's browser reads it; only root changes it.
                        self.assertEqual(self.system.stat(path), (0, 0o644))
                        self.assertEqual(self.system.run(["ls", "-A", os.path.dirname(path)]).stdout.split(),
                                         [MANIFEST], "no other file beside it")
                left = self.system.leftovers()
                made = [folder for folder in left if folder.endswith("/")]
                for folder in made:
                    with self.subTest(folder=folder):
                        self.assertEqual(self.system.stat(folder.rstrip("/")), (0, 0o755))
                self.assertEqual(sorted(f for f in left if not f.endswith("/")),
                                 sorted([*self.expected, COPY, RECORD]))
                # The record names each thing made: the copy, the manifests and the folders made.
                self.assertEqual(self.record(), sorted([f"file {COPY}"] + [f"file {p}" for p in self.expected] +
                                                       [f"folder {f.rstrip('/')}" for f in made]))
                self.assertEqual(self.system.stat(RECORD), (0, 0o644))

        # The unpacked download goes; every user's browser starts the copy:
        # the host's self-check, for a user without manifests of his own, finds
        # every browser's manifest in the system-wide folders, naming the copy.
        shutil.rmtree(unpacked)
        rows, output = self.check()
        for browser, folder in [("Chromium", SYSTEM_CHROMIUM_FAMILY[0]), ("Chrome", SYSTEM_CHROMIUM_FAMILY[1]),
                                ("Edge", SYSTEM_CHROMIUM_FAMILY[2]), ("Brave", SYSTEM_CHROMIUM_FAMILY[1]),
                                ("Vivaldi", SYSTEM_CHROMIUM_FAMILY[3])]:
            with self.subTest(check=browser):
                self.assertIn(os.path.join(folder, MANIFEST), rows.get(f"{browser} manifest", ""), output)
                self.assertTrue(rows.get(f"{browser} program", "").startswith("OK"), output)
                self.assertIn(COPY, rows.get(f"{browser} program", ""), output)
        self.assertTrue(rows.get("Firefox program", "").startswith("OK"), output)

        for attempt in ("first", "again"):
            with self.subTest(remove=attempt):
                result = self.run_script("uninstall.sh", "--system")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.system.leftovers(), [])
        self.assertIn("not installed for every user", result.stdout)

    def test_the_folders_the_installation_made_go_with_it_and_no_others(self):
        """/usr/lib/mozilla: made by the installation where the machine has no
        Mozilla folder, and removed with it; kept where the machine had one,
        or where something else was put into it since."""
        manifest = "/usr/lib/mozilla/native-messaging-hosts/" + MANIFEST
        other = "/usr/lib/mozilla/native-messaging-hosts/org.other.host.json"
        none = {"hidden": ["/usr/lib/mozilla", "/usr/lib64/mozilla"]}
        for case, view, kept in [("made", none, []),
                                 ("the machine's", {"present": ["/usr/lib/mozilla"]}, ["/usr/lib/mozilla"]),
                                 ("made, then used by another host", none,
                                  ["/usr/lib/mozilla", "/usr/lib/mozilla/native-messaging-hosts"])]:
            with self.subTest(case):
                self.use_system(**view)
                program = self.download(self.root / case / "pelliport-host")
                result = self.install(program, "--firefox-extension", FIREFOX_ID)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(self.system.read(manifest))["path"], COPY)
                recorded = self.record()
                self.assertIn(f"file {manifest}", recorded)
                self.assertIn("folder /usr/lib/mozilla/native-messaging-hosts", recorded)
                self.assertEqual("folder /usr/lib/mozilla" in recorded, view is none, recorded)
                if case.endswith("another host"):
                    self.assertEqual(self.system.run(["touch", other]).returncode, 0)

                result = self.run_script("uninstall.sh", "--system")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"removed {manifest}", result.stdout)
                self.assertIn(f"removed {COPY}", result.stdout)
                for folder in ("/usr/lib/mozilla", "/usr/lib/mozilla/native-messaging-hosts"):
                    self.assertEqual(self.system.is_folder(folder), folder in kept, folder)
                self.assertFalse(self.system.is_folder(COPY_FOLDER))
                expected = [other, *(f + "/" for f in kept)] if case.endswith("another host") else []
                self.assertEqual(self.system.leftovers(), sorted(expected))

    def test_refused_where_a_user_other_than_root_could_change_the_program(self):
        """Nothing runs, nothing is copied, nothing is registered."""
        def unpacked_in_a_home_of_another_user():
            home = self.root / "home-of-another" / "zoe"
            home.mkdir(parents=True)
            os.chown(home, self.other, self.other)
            return self.download(home / "Downloads" / "pelliport-host", "planted"), f'"{home}" belongs to user {self.other}'

        def unpacked_by_another_user():
            program = self.download(self.root / "by-another" / "pelliport-host", "planted")
            os.chown(program, self.other, self.other)
            os.chown(program.parent, self.other, self.other)
            return program, f'"{program.parent}" belongs to user {self.other}'

        def a_program_of_another_user():
            program = self.download(self.root / "program-of-another", "planted")
            os.chown(program, self.other, self.other)
            return program, f'"{program}" belongs to user {self.other}'

        def a_folder_its_group_may_change():
            program = self.download(self.root / "group" / "pelliport-host", "planted")
            program.parent.parent.chmod(0o775)
            return program, f'"{program.parent.parent}" can be changed by the users of group root (mode 0775)'

        def a_folder_every_user_may_change():
            program = self.download(self.root / "everyone" / "pelliport-host", "planted")
            program.parent.parent.chmod(0o777)
            return program, f'"{program.parent.parent}" can be changed by every user (mode 0777)'

        def a_program_its_group_may_change():
            program = self.download(self.root / "group-program", "planted")
            program.chmod(0o775)
            return program, f'"{program}" can be changed by the users of group root (mode 0775)'

        def a_link_of_roots_to_a_home_of_another_user():
            program, reason = unpacked_in_a_home_of_another_user()
            link = self.root / "link-of-root"
            link.mkdir()
            (link / "PelliportHost").symlink_to(program)
            return link / "PelliportHost", reason

        for case in [unpacked_in_a_home_of_another_user, unpacked_by_another_user, a_program_of_another_user,
                     a_folder_its_group_may_change, a_folder_every_user_may_change, a_program_its_group_may_change,
                     a_link_of_roots_to_a_home_of_another_user]:
            with self.subTest(case.__name__):
                shutil.rmtree(self.root / "home-of-another", ignore_errors=True)
                program, reason = case()
                result = self.install(program, "--chrome-extension", CHROME_ID, "--firefox-extension", FIREFOX_ID)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"install.sh: refused: {reason}, who could put another program in the place of ",
                              result.stderr)
                self.assertIn("which root would run now and every user's browser from then on", result.stderr)
                self.assertIn("Unpack the download as root in a folder that only root can change", result.stderr)
                self.assertIn("or install the distribution package pelliport-host", result.stderr)
                self.assertFalse(self.ran.exists(), "the program ran")
                self.assertEqual(self.system.leftovers(), [])

    def test_refused_where_a_user_other_than_root_could_change_the_copy(self):
        if not self.system.isolated:
            self.skipTest("no private mount namespace here to change /usr/local/lib in")
        program = self.download(self.root / "download", "planted")
        for case, folder, owner, bits, reason in [
                ("a folder above it that its group may change", "/usr/local/lib", "root", "2775",
                 '"/usr/local/lib" can be changed by the users of group root (mode 2775)'),
                ("its folder of another user", COPY_FOLDER, str(self.other), "0755",
                 f'"{COPY_FOLDER}" belongs to user {self.other}')]:
            with self.subTest(case):
                self.use_system()
                prepared = self.system.run(["sh", "-ec", f'mkdir -p {folder}; chown {owner} {folder}; chmod {bits} {folder}'])
                self.assertEqual(prepared.returncode, 0, prepared.stderr)
                before = self.system.leftovers()
                result = self.install(program, "--chrome-extension", CHROME_ID)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"install.sh: refused: {reason}, who could replace the copy of the program in "
                              f"{COPY_FOLDER}", result.stderr)
                self.assertFalse(self.ran.exists(), "the program ran")
                self.assertEqual(self.system.leftovers(), before)

    def test_refused_while_the_distribution_package_is_installed(self):
        """dpkg's status of the package pelliport-host decides: files there, refused."""
        stubs = self.root / "dpkg"
        stubs.mkdir()
        query = stubs / "dpkg-query"
        program = self.download(self.root / "download", "planted")
        for status, refused in [("installed", True), ("half-configured", True), ("unpacked", True),
                                ("config-files", False), ("not-installed", False)]:
            with self.subTest(status):
                query.write_text("#!/bin/sh\n[ \"$*\" = '--showformat ${db:Status-Status}\\n --show pelliport-host' ] "
                                 f"|| exit 64\nprintf '{status}\\n'\n")
                query.chmod(0o755)
                result = self.install(program, "--chrome-extension", CHROME_ID, path=stubs)
                if refused:
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(f"the distribution package pelliport-host is installed (dpkg: {status})",
                                  result.stderr)
                    self.assertIn("apt remove pelliport-host", result.stderr)
                    self.assertFalse(self.ran.exists(), "the program ran")
                else:
                    # Installed: the planted program ran as the copy (it writes no manifests).
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(self.ran.exists(), "the program did not run")
                    self.ran.unlink()
                    self.assertEqual(self.run_script("uninstall.sh", "--system").returncode, 0)
                self.assertEqual(self.system.leftovers(), [])

    def test_refusals_write_nothing(self):
        program = self.download(self.root / "download")
        cases = [
            ("not as root", ("--system", "--program", str(program), "--chrome-extension", CHROME_ID), 65534, 2,
             "run it as root"),
            ("a wrong id", ("--system", "--program", str(program), "--chrome-extension", "abc"), None, 2,
             "not a Chromium extension id"),
            ("no program", ("--system", "--program", str(self.root / "missing"), "--chrome-extension", CHROME_ID),
             None, 2, "no executable program"),
        ]
        for name, args, user, code, message in cases:
            with self.subTest(name):
                result = self.run_script("install.sh", *args, user=user)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.system.leftovers(), [])
        result = self.run_script("uninstall.sh", "--system", user=65534)
        self.assertEqual(result.returncode, 2)
        self.assertIn("run it as root", result.stderr)

    def test_a_failed_installation_over_an_earlier_one_keeps_it(self):
        program = self.download(self.root / "download")
        self.assertEqual(self.install(program, "--chrome-extension", CHROME_ID).returncode, 0)
        recorded, left = self.record(), self.system.leftovers()
        result = self.install(program, "--chrome-extension", CHROME_ID, "--firefox-extension", "plain")
        self.assertEqual(result.returncode, 2)
        self.assertIn("not a Firefox extension id", result.stderr)
        self.assertEqual((self.record(), self.system.leftovers()), (recorded, left))
        self.assertEqual(self.run_script("uninstall.sh", "--system").returncode, 0)
        self.assertEqual(self.system.leftovers(), [])

    def test_uninstall_removes_only_what_is_recorded(self):
        program = self.download(self.root / "download")
        self.assertEqual(self.install(program, "--chrome-extension", CHROME_ID).returncode, 0)
        # A manifest that another program wrote since, and one the record does not name.
        replaced = SYSTEM_CHROMIUM_FAMILY[2] + "/" + MANIFEST
        self.assertEqual(self.system.run(["sh", "-c", f"echo '{{\"path\": \"/usr/bin/other\"}}' > {replaced}"])
                         .returncode, 0)
        foreign = SYSTEM_CHROMIUM_FAMILY[0] + "/org.other.host.json"
        self.assertEqual(self.system.run(["touch", foreign]).returncode, 0)
        result = self.run_script("uninstall.sh", "--system")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"left {replaced}: it no longer names {COPY}", result.stdout)
        self.assertEqual(self.system.read(replaced), b'{"path": "/usr/bin/other"}\n')
        self.assertIsNotNone(self.system.read(foreign))
        self.assertIsNone(self.system.read(COPY))
        self.assertIsNone(self.record())

        # A record that someone other than root could have written is not followed.
        self.assertEqual(self.install(program, "--chrome-extension", CHROME_ID).returncode, 0)
        self.assertEqual(self.system.run(["chmod", "0666", RECORD]).returncode, 0)
        result = self.run_script("uninstall.sh", "--system")
        self.assertEqual(result.returncode, 1)
        self.assertIn("nothing removed", result.stderr)
        self.assertIsNotNone(self.system.read(COPY))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True, type=Path, help="the built PelliportHost")
    options, rest = parser.parse_known_args()
    HOST = options.host.resolve()
    unittest.main(argv=[sys.argv[0], *rest])
