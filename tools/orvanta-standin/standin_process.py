"""Starts the stand-in (orvanta_standin.py) as a process of its own for a
test: on a free port, recording each notification, and with the port in the
host's port setting under the given configuration folder."""

import re
import subprocess
import time
from pathlib import Path

STANDIN = Path(__file__).resolve().parent / "orvanta_standin.py"


def start_standin(output, record, config, *options):
    """The stand-in's process, once it listens; its output goes to `output`.
    `options`: more of its command line (--count, --timeout)."""
    with open(output, "w", encoding="utf-8") as stream:
        process = subprocess.Popen(
            ["/usr/bin/python3", "-u", str(STANDIN), "--port", "0", "--record", str(record), *options],
            stdin=subprocess.DEVNULL, stdout=stream, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", Path(output).read_text(encoding="utf-8"))
        if match:
            setting = Path(config) / "Kelmarq" / "Orvanta" / "WebSocketPort"
            setting.parent.mkdir(parents=True, exist_ok=True)
            setting.write_text(match.group(1) + "\n", encoding="ascii")
            return process
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("the stand-in did not start: " + Path(output).read_text(encoding="utf-8"))
