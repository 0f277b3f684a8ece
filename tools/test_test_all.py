#!/usr/bin/python3
"""Tests of the test command (tools/test-all.sh) around the guest's making
that it starts beside the Linux steps: on every path the command waits for
it or ends it, with everything it started. Runs a copy of test-all.sh in a
tree of stubs: its steps end at once (one fails where a case says so), and
the stub of pc.sh make starts what the real making does (a child like
mmdebstrap, and one under timeout in a process group of its own, like QEMU)
and runs until it is ended or told to finish."""

import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The first Linux step begins once the making has started all its processes
# (the order forced), and fails where STUB_FAIL names it.
STUBS = {
    "tools/setup.sh": "#!/bin/bash\n",
    "tools/build-linux.sh": """\
        #!/bin/bash
        until [ "$(cat "$STUB_LOG/make.pids" 2>/dev/null | wc -l)" = 3 ]; do sleep 0.05; done
        [ "${STUB_FAIL:-}" != "linux-$1" ] || { echo "linux $1: failed"; exit 1; }
        """,
    "install/test_chromium_end_to_end.py": "#!/usr/bin/python3\n",
    "install/test_firefox_end_to_end.py": "#!/usr/bin/python3\n",
    "tools/fuzz.sh": """\
        #!/bin/bash
        touch "$STUB_LOG/linux-steps-done"
        [ "${STUB_FAIL:-}" != fuzz ] || exit 1
        """,
    "tools/build-windows.sh": """\
        #!/bin/bash
        # Whether the guest's making had ended when this step began.
        [ -e "$STUB_LOG/make-ended" ] && echo waited > "$STUB_LOG/windows" || echo "did not wait" > "$STUB_LOG/windows"
        """,
    "tools/test_release.py": "#!/usr/bin/python3\n",
    "tools/pc/pc.sh": """\
        #!/bin/bash
        case "$1" in
          needed) exit 0 ;;
          make)
            sleep 300 & echo $! >> "$STUB_LOG/make.pids"
            timeout 300 sleep 300 & echo $! >> "$STUB_LOG/make.pids"
            echo $$ >> "$STUB_LOG/make.pids"
            while [ ! -e "$STUB_LOG/linux-steps-done" ] || [ "${STUB_MAKE:-}" != finish ]; do sleep 0.1; done
            kill %1 %2; wait
            touch "$STUB_LOG/make-ended"
            echo /var/cache/pelliport-pc/stub ;;
        esac
        """,
}


class BackgroundGuestMaking(unittest.TestCase):

    def setUp(self):
        self.tree = Path(tempfile.mkdtemp(prefix="test-all-"))
        self.log = self.tree / "log"
        self.log.mkdir()
        (self.tree / "tools").mkdir()
        shutil.copy(HERE / "test-all.sh", self.tree / "tools" / "test-all.sh")
        shutil.copy(HERE / "test_summary.py", self.tree / "tools" / "test_summary.py")
        for name, text in STUBS.items():
            path = self.tree / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(textwrap.dedent(text))
            path.chmod(0o755)
        # Cleanups run last first: the processes' record is read before the
        # tree goes.
        self.addCleanup(shutil.rmtree, self.tree, ignore_errors=True)
        self.addCleanup(self.end_left_processes)

    def make_pids(self):
        path = self.log / "make.pids"
        return [int(pid) for pid in path.read_text().split()] if path.exists() else []

    def alive(self, pid):
        """A process other than a zombie."""
        try:
            return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def end_left_processes(self):
        """Where a case failed: SIGTERM, which timeout passes on to its child."""
        for pid in self.make_pids():
            if self.alive(pid):
                os.kill(pid, signal.SIGTERM)

    def start(self, **env):
        environment = {**os.environ, "STUB_LOG": str(self.log), **env}
        environment.pop("CI", None)
        environment.pop("PELLIPORT_PC", None)
        return subprocess.Popen(["bash", str(self.tree / "tools" / "test-all.sh")], env=environment,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def until(self, condition, what):
        deadline = time.monotonic() + 60
        while not condition():
            self.assertLess(time.monotonic(), deadline, f"waited in vain: {what}")
            time.sleep(0.05)

    def assert_nothing_left(self):
        pids = self.make_pids()
        self.assertEqual(len(pids), 3, "the making's stub started its processes")
        self.assertEqual([pid for pid in pids if self.alive(pid)], [], "processes of the guest's making are left")

    def test_ends_the_making_where_it_does_not_wait(self):
        """A step fails early, or a signal ends the run while it waits for the
        making: the making and all it started end before the command does."""
        for case, env, signal_at_wait, code in [
            ("the first Linux step fails", {"STUB_FAIL": "linux-normal"}, False, 1),
            ("the last Linux step fails", {"STUB_FAIL": "fuzz"}, False, 1),
            # Ended by the signal, as bash ends after its EXIT trap.
            ("SIGTERM once the Linux steps ran", {}, True, -signal.SIGTERM),
        ]:
            with self.subTest(case):
                self.end_left_processes()
                for path in self.log.iterdir():
                    path.unlink()
                run = self.start(**env)
                # The making runs on (the stub ends only when told), so the
                # step fails, or the signal comes, before it ends.
                if signal_at_wait:
                    self.until(lambda: (self.log / "linux-steps-done").exists(), "the Linux steps ran")
                    run.send_signal(signal.SIGTERM)
                output, _ = run.communicate(timeout=120)
                self.assertEqual(run.returncode, code, output)
                self.assert_nothing_left()
                self.assertIn("the emulated PC's guest: its making (beside the Linux steps) was ended with the run", output)
                self.assertFalse((self.log / "windows").exists(), output)

    def test_waits_for_the_making_before_the_windows_step(self):
        run = self.start(STUB_MAKE="finish")
        output, _ = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 0, output)
        self.assertEqual((self.log / "windows").read_text().strip(), "waited")
        self.assert_nothing_left()
        self.assertIn("pc-guest (beside the steps above)", output)
        self.assertNotIn("was ended with the run", output)


if __name__ == "__main__":
    unittest.main()
