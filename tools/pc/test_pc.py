#!/usr/bin/python3
"""Tests of the emulated PC's tool (pc.sh) without a PC: the guest's apt
sources taken from sample sources files (test-sources/), and a run's stages
as pc.sh records them and the test run's summary tells them, with QEMU,
mmdebstrap and mke2fs replaced by stubs and the guests kept in a temporary
cache (the machine's own guests are never touched)."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PC = HERE / "pc.sh"
SAMPLES = HERE / "test-sources"
SUMMARY = HERE.parent / "test_summary.py"

ARCHIVE = "http://mirror.example/debian"
SECURITY = "http://security-mirror.example/debian-security"
DEBIAN_KEYS = "/usr/share/keyrings/debian-archive-keyring.gpg"


def stanzas(text):
    """deb822 stanzas as dictionaries."""
    return [dict(line.split(": ", 1) for line in block.splitlines())
            for block in text.strip().split("\n\n") if block.strip()]


def archive(uri=ARCHIVE, keys=None):
    entry = {"Types": "deb", "URIs": uri, "Suites": "bookworm bookworm-updates", "Components": "main"}
    return {**entry, "Signed-By": keys} if keys else entry


def security(uri=SECURITY, keys=None):
    entry = {"Types": "deb", "URIs": uri, "Suites": "bookworm-security", "Components": "main"}
    return {**entry, "Signed-By": keys} if keys else entry


class GuestSources(unittest.TestCase):
    """pc.sh sources: Debian 12's suites from the Debian mirror that the
    files name, whatever release they are for and in either format."""

    CASES = [
        # files, the guest's sources (None: refused)
        (["debian12.sources"], [archive(keys=DEBIAN_KEYS), security(keys=DEBIAN_KEYS)]),
        (["debian12.list"], [archive(ARCHIVE + "/"), security()]),
        # Debian 13: its own suites give way to Debian 12's; a stanza that
        # is not enabled is passed over, as are deb-src entries.
        (["debian13.sources"], [archive("https://mirror.example/debian/", "/usr/share/keyrings/debian-archive-keyring.pgp"),
                                security("https://mirror.example/debian-security/",
                                         "/usr/share/keyrings/debian-archive-keyring.pgp")]),
        (["debian13.list"], [archive(), security()]),
        # A source entry of another mirror first, the security archive before
        # the main one.
        (["source-first.list"], [archive(), security()]),
        # Without a security mirror the guest has none.
        (["debian12-mirror-only.list"], [archive()]),
        # Ubuntu's archive and a vendor's that takes Debian's suite names
        # under its own key are not Debian's mirrors.
        (["ubuntu.sources"], None),
        (["ubuntu.list"], None),
        (["vendor.list"], None),
        (["vendor.list", "ubuntu.sources", "debian13.list"], [archive(), security()]),
    ]

    def sources(self, *files):
        return subprocess.run(["bash", str(PC), "sources", *files], capture_output=True, text=True, timeout=30)

    def test_guest_sources_from_sample_files(self):
        for names, expected in self.CASES:
            with self.subTest(files=names):
                result = self.sources(*(str(SAMPLES / name) for name in names))
                if expected is None:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("name no Debian mirror", result.stderr)
                    self.assertEqual(result.stdout, "")
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(stanzas(result.stdout), expected)
                    self.assert_apt_reads(result.stdout, expected)

    def assert_apt_reads(self, text, expected):
        """apt itself (and so mmdebstrap) takes the sources as meant."""
        if not shutil.which("apt-get"):
            print("SKIPPED: apt-get is not installed: the guest's sources were not read by apt")
            return
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "guest.sources").write_text(text)
            read = subprocess.run(
                ["apt-get", "-o", "Dir::Etc::SourceList=/dev/null", "-o", f"Dir::Etc::SourceParts={folder}",
                 "-o", f"Dir::State::Lists={folder}/lists", "indextargets", "--no-release-info",
                 "--format", "$(REPO_URI) $(RELEASE) $(TARGET_OF)"],
                capture_output=True, text=True, timeout=30, check=True).stdout
        wanted = {f"{entry['URIs'].rstrip('/')}/ {suite} deb" for entry in expected for suite in entry["Suites"].split()}
        self.assertEqual(set(read.splitlines()), wanted)

    def test_unreadable_file_is_refused_with_its_name(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = Path(folder) / "gone.list"
            result = self.sources(str(missing))
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{missing} cannot be read", result.stderr)

    def test_default_files_in_apt_order(self):
        """sources.list first, then sources.list.d's .list and .sources files
        by name; other files there are not apt's."""
        with tempfile.TemporaryDirectory() as folder:
            apt = Path(folder)
            (apt / "sources.list.d").mkdir()
            shutil.copy(SAMPLES / "ubuntu.list", apt / "sources.list")
            shutil.copy(SAMPLES / "debian12-mirror-only.list", apt / "sources.list.d" / "b.list.disabled")
            shutil.copy(SAMPLES / "debian13.sources", apt / "sources.list.d" / "c.sources")
            shutil.copy(SAMPLES / "debian12.list", apt / "sources.list.d" / "d.list")
            result = subprocess.run(["bash", str(PC), "sources"], capture_output=True, text=True, timeout=30,
                                    env={**os.environ, "PELLIPORT_PC_APT": str(apt)})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stanzas(result.stdout)[0]["URIs"], "https://mirror.example/debian/")


# Stubs of the programs that make and boot the guest. mmdebstrap keeps the
# sources it was given and makes what pc.sh copies out of the guest's tree;
# QEMU acts as the guest's PID 1 (guest-init.sh) does with the run's folder:
# its stages, the job's output and exit code, the console.
STUBS = {
    "mmdebstrap": """\
        #!/bin/bash
        target="${@: -2:1}" sources="${@: -1}"
        cp "$sources" "$STUB_LOG/mmdebstrap.sources"
        if [ "${STUB_MMDEBSTRAP:-}" = fail ]; then
          echo "E: the mirror did not answer" >&2
          mkdir -p "$target/var/cache/apt"
          exit 1
        fi
        mkdir -p "$target/boot" "$target/sbin"
        touch "$target/boot/vmlinuz-6.1.0-stub" "$target/boot/initrd.img-6.1.0-stub"
        """,
    "mke2fs": """\
        #!/bin/bash
        touch "${@: -2:1}"
        """,
    "qemu-system-x86_64": """\
        #!/bin/bash
        for arg; do
          case "$arg" in
            local,path=*,mount_tag=pc,*) run="${arg#local,path=}"; run="${run%%,*}" ;;
            file=*,snapshot=on) snapshot=1 ;;
          esac
        done
        stage() { printf '%s\\t%s\\t%s\\n' "$(date +%s)" "$1" "${2:-}" >> "$run/stage"; }
        echo "qemu $run" >> "$STUB_LOG/qemu.calls"
        # The guest's first boot (no snapshot) prepares it.
        mode="${STUB_QEMU:-0}"
        [ -n "${snapshot:-}" ] || mode=0
        echo "[    0.000000] Linux version 6.1.0-stub" > "$run/console.log"
        if [ "$mode" = panic ]; then
          printf '[    1.2] VFS: Cannot open root device "vda"\\n[    1.3] Kernel panic - not syncing: VFS: Unable to mount root fs\\n' >> "$run/console.log"
          exit 1
        fi
        stage booted
        echo "pelliport-pc: job started" >> "$run/console.log"
        if [ "$mode" = hang ]; then
          echo "Start 12: soak_capture" > "$run/output"
          exec sleep 60
        fi
        printf '%s\\n' "Test project build/windows" "100% tests passed" > "$run/output"
        if [ "$mode" != 0 ]; then
          printf '%s\\n' "The following tests FAILED:" "	 12 - soak_capture (Failed)" "	 31 - install_msi_wine (Timeout)" > "$run/output"
        fi
        echo "$mode" > "$run/status"
        stage job-ended "exit code $mode"
        """,
}

RAN = "the Windows tests: on the product inside the emulated PC"
FAILED = "the product's tests inside the emulated PC"


class RunStages(unittest.TestCase):
    """pc.sh run records each stage as it happens, and the summary says what
    happened from that record: the suite counts as run only where its job
    ended, and what failed comes with the end of the log that says why."""

    CASES = [
        # name, guest made before, stubs' behaviour, pc.sh's exit code, stages,
        # lines the summary shows, texts it must not show
        ("made, booted, passed", False, {}, 0,
         ["guest-made", "boot", "booted", "job-ended"],
         ["==== The emulated PC, stage by stage ====", "the emulated PC: its guest made in",
          "the emulated PC: booted, its job started", "the emulated PC: its job ended with exit code 0",
          "==== Where the suites ran ====", RAN],
         ["==== What failed ===="]),
        ("reused, tests failed", True, {"STUB_QEMU": "1"}, 1,
         ["guest-reused", "boot", "booted", "job-ended"],
         ["the emulated PC: its guest already made, used", "the emulated PC: its job ended with exit code 1", RAN,
          f"FAILED: {FAILED} (exit code 1): 12 - soak_capture (Failed);31 - install_msi_wine (Timeout)"],
         []),
        ("guest not made", False, {"STUB_MMDEBSTRAP": "fail"}, 1,
         ["guest-failed"],
         ["the emulated PC: its guest not made (exit code 1)",
          "FAILED: the emulated PC's guest could not be made (exit code 1); what making it printed", "E: the mirror did not answer",
          "pc.sh: making the guest failed (exit code 1): mmdebstrap"],
         [RAN, "booted"]),
        ("no Debian mirror", False, {"PELLIPORT_PC_APT": "apt-ubuntu"}, 1,
         ["guest-failed"],
         ["FAILED: the emulated PC's guest could not be made (exit code 1)", "name no Debian mirror",
          "pc.sh: no apt sources for the guest"],
         [RAN, "booted", "making the guest failed"]),
        ("did not boot", True, {"STUB_QEMU": "panic"}, 1,
         ["guest-reused", "boot", "ended-early"],
         ["the emulated PC: did not boot to its job",
          "FAILED: the emulated PC did not boot to its job: the PC ended (QEMU exit code 1) without the job's exit code; its console",
          "Kernel panic - not syncing: VFS: Unable to mount root fs"],
         [RAN, "booted, its job started"]),
        ("job hung", True, {"STUB_QEMU": "hang"}, 124,
         ["guest-reused", "boot", "booted", "timed-out"],
         ["the emulated PC: booted, its job started", "the emulated PC: its job did not end",
          f"FAILED: {FAILED}: the job did not end: the PC did not end within 2 s; its output", "Start 12: soak_capture"],
         [RAN]),
    ]

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="pc-test-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        stubs = self.folder / "bin"
        stubs.mkdir()
        for name, text in STUBS.items():
            (stubs / name).write_text(textwrap.dedent(text))
            (stubs / name).chmod(0o755)
        (self.folder / "log").mkdir()
        # The summary's record lies beside its script: a copy of it here.
        (self.folder / "tree" / "tools").mkdir(parents=True)
        shutil.copy(SUMMARY, self.folder / "tree" / "tools" / "test_summary.py")
        # This machine's apt folder for the guest's making, and an Ubuntu one.
        apt = self.folder / "apt"
        (apt / "sources.list.d").mkdir(parents=True)
        shutil.copy(SAMPLES / "debian12.sources", apt / "sources.list.d" / "debian.sources")
        (self.folder / "apt-ubuntu").mkdir()
        shutil.copy(SAMPLES / "ubuntu.list", self.folder / "apt-ubuntu" / "sources.list")
        self.env = {**os.environ, "PATH": f"{stubs}:{os.environ['PATH']}", "STUB_LOG": str(self.folder / "log"),
                    "PELLIPORT_PC_CACHE": str(self.folder / "cache"), "PELLIPORT_PC_APT": str(apt)}
        self.env.pop("CI", None)

    def pc(self, *args, **env):
        if "PELLIPORT_PC_APT" in env:
            env["PELLIPORT_PC_APT"] = str(self.folder / env["PELLIPORT_PC_APT"])
        return subprocess.run(["bash", str(PC), *args], capture_output=True, text=True, timeout=120,
                              env={**self.env, **env})

    def summary(self, *args):
        return subprocess.run(["/usr/bin/python3", str(self.folder / "tree" / "tools" / "test_summary.py"), *args],
                              capture_output=True, text=True, timeout=30, check=True).stdout

    def test_stages_and_summary(self):
        for name, made_before, stubs, code, stages, shown, hidden in self.CASES:
            with self.subTest(name):
                shutil.rmtree(self.folder / "cache", ignore_errors=True)
                if made_before:
                    made = self.pc("make")
                    self.assertEqual(made.returncode, 0, made.stderr)
                run = self.folder / "run"
                shutil.rmtree(run, ignore_errors=True)
                run.mkdir()
                (run / "job").write_text("tools/windows-tests.sh build/windows\n")
                result = self.pc("run", "--timeout", "2", str(run), **stubs)
                self.assertEqual(result.returncode, code, result.stderr)
                recorded = [line.split("\t")[1] for line in (run / "stage").read_text().splitlines()]
                self.assertEqual(recorded, stages)
                self.summary("start")
                self.summary("pc", str(run), str(result.returncode), RAN, FAILED)
                report = self.summary("report")
                for text in shown:
                    self.assertIn(text, report)
                for text in hidden:
                    self.assertNotIn(text, report)

    def test_guest_made_from_the_machines_debian_mirror(self):
        made = self.pc("make")
        self.assertEqual(made.returncode, 0, made.stderr)
        expected = self.pc("sources", str(SAMPLES / "debian12.sources")).stdout
        self.assertEqual((self.folder / "log" / "mmdebstrap.sources").read_text(), expected)
        self.assertIn(ARCHIVE, expected)

    def test_half_made_guest_is_thrown_away_by_the_next_making(self):
        failed = self.pc("make", STUB_MMDEBSTRAP="fail")
        self.assertEqual(failed.returncode, 1)
        left = list((self.folder / "cache").glob("*/root/var/cache/apt"))
        self.assertEqual(len(left), 1, "the failed making leaves its half-made tree")
        made = self.pc("make")
        self.assertEqual(made.returncode, 0, made.stderr)
        guest = Path(made.stdout.strip())
        self.assertTrue((guest / "ready").exists())
        self.assertFalse((guest / "root").exists())


if __name__ == "__main__":
    unittest.main()
