#!/usr/bin/python3
"""What users see of the host, over a corpus of requests, as checksums.

    reference_captures.py --host build/linux/host/PelliportHost --record TABLE
    reference_captures.py --host build/linux/host/PelliportHost --check TABLE [--show DIR]

The corpus is made here, not stored: ordinary captures of every site, the
page's two layers of escapes, surrogate pairs, lone surrogates, NUL, bytes
that are no UTF-8, strings past the host's large-string threshold (64K code
units), photos that are no JPEG image, requests that are no JSON, the other
request kinds, and a capture of 64 MiB. Each request runs once in the
Windows-1252 locale (C) and once in UTF-8 (C.UTF-8); the 64 MiB capture in
UTF-8 only. The development stand-in of the desktop application
(tools/orvanta-standin) receives the notifications.

Of every run, the outputs a user or the desktop application can see are kept:
the exit code, standard output and error (the boxes), the notification and
the list file the stand-in read, every file and folder the run left in its
temporary folder (name, mode, bytes) and the log's lines. They are made
independent of the run: the log's times, the run's folder, the random numbers
of the temporary names (numbered in their order of appearance), the machine's
and the user's names. Each output's SHA-256 is one line of the table; --record
writes the table, --check compares a run with it and names each output that
differs (--show keeps the normalised outputs for a look).

Exits with 77 (skipped) when python3-websockets is not installed.
"""

import argparse
import base64
import hashlib
import json
import os
import pwd
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tools" / "orvanta-standin"))
from standin_process import start_standin  # noqa: E402
JPEG = (ROOT / "capture" / "testdata" / "baseline.jpg").read_bytes()
LOCALES = ("C", "C.UTF-8")
LARGE = 1 << 16  # the host's threshold for strings decoded in place, in code units


# --- the corpus -----------------------------------------------------------

def text(value):
    """A JSON string's inside for a Python text (non-ASCII as UTF-8)."""
    return json.dumps(value, ensure_ascii=False)[1:-1].encode("utf-8")


def request(**fields):
    """A JSON object; bytes values go between the quotes as they are, so that
    they can hold escapes and bytes of any kind."""
    parts = []
    for key, value in fields.items():
        inside = value if isinstance(value, bytes) else text(value)
        parts.append(b'"' + key.encode() + b'":"' + inside + b'"')
    return b"{" + b",".join(parts) + b"}"


def data_url(photo):
    return b"data:image/jpeg;base64," + base64.b64encode(photo)


def capture(html, url="https://www.xing.com/profile/Erika_Mustermann", photo=None, src="https://img.example/e.jpg",
            protocol=""):
    return request(html=html if isinstance(html, bytes) else text(html),
                   b64Pic=data_url(JPEG) if photo is None else photo,
                   profilUrl=url if isinstance(url, bytes) else text(url), srcImg=src, protocol=protocol)


PAGE = ('<!DOCTYPE html>\\n<html lang=\\"de\\"><head><meta charset=\\"utf-8\\"></head>\\n<body>'
        '<h1>Erika M\u00fcller</h1><p class=\\"x\\">Qualit\u00e4t \u2013 Gr\u00f6\u00dfe \u20ac 5<\\/p>\\n</body></html>\\n')
ESCAPES = (b'<p a=\\\\\\"b\\\\\\">\\u00e4\\u00C4\\u20ac\\/\\\\/\\\\b\\\\f\\\\n\\\\r\\\\t\\\\\\\\n\\\\\\\\\\\\x'
           b'\\b\\f\\n\\r\\t\\"\\\\\\u005c\\u005cn</p>\\\\')
SURROGATES = '<p>\U0001F600 \U00010348</p>'.encode() + b'\\ud83d\\ude00 \\uD800\\uDC00 \\udbff\\udfff'
LONE = b'<p>\\ud800 x \\udfff \\ude00\\ud83d \\ud83d\\ud83d\\ude00 end\\ud800</p>'
NUL = b'<p>vor\\u0000nach</p>\\u0000'
NO_UTF8 = b'<p>\xff\xfe \xc0\xaf \xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80 \x80 \xc3</p>'


def huge_page(size, bad_bytes=b""):
    """A page past the large-string threshold, every kind of content in it,
    the escapes falling across the places where a piece of 64K could end."""
    block = PAGE.encode() + ESCAPES + SURROGATES + LONE + NUL + bad_bytes + '\u00fc'.encode() * 7
    return block * (size // len(block) + 1)


def big_capture():
    """64 MiB: a 47 MiB page and a 12 MiB JPEG stream with trailing
    data, blanks after the object to make up the size."""
    block = ('<div class=\\"section\\"><h2>Berufserfahrung</h2><p>Leitung der Qualit\u00e4tssicherung '
             'f\u00fcr gro\u00dfe Kunden, M\u00fcnchen</p></div>\\n').encode()
    page = block * ((47 << 20) // len(block))
    photo = JPEG + b"\0" * ((12 << 20) - len(JPEG))
    body = capture(page, photo=data_url(photo))
    return body + b" " * max(0, (64 << 20) - len(body))


def corpus():
    """(name, request bytes, locales) of every run."""
    photo160 = JPEG + bytes(range(256)) * ((160_000 - len(JPEG)) // 256)
    cases = [
        ("ordinary XING", capture(PAGE)),
        ("LinkedIn", capture(PAGE, url="https://de.linkedin.com/in/erika-m\u00fcller")),
        ("XING talent manager", capture(PAGE, url="https://www.xing.com/xtm/profiles/4711")),
        ("freelance.de", capture(PAGE, url="https://www.freelance.de/Freelancer/Erika")),
        ("Experteer", capture('<html><head><meta name=\\"api_recruiting_candidate\\" content=\\"/api/c/42\\">'
                              '</head></html>', url="https://www.experteer.de/recruiting/candidates/42")),
        ("Experteer without the tag", capture(PAGE, url="https://www.experteer.com/recruiting/candidates/7")),
        ("unknown site", capture(PAGE, url="https://www.example.org/erika")),
        ("escapes", capture(ESCAPES)),
        ("surrogate pairs", capture(SURROGATES, url=b"https://www.xing.com/p/\\ud83d\\ude00\xf0\x9f\x98\x80")),
        ("lone surrogates", capture(LONE, url=b"https://www.xing.com/p/\\ud800x\\udc00")),
        ("NUL", capture(NUL, url=b"https://www.xing.com/p/a\\u0000b", src=b"x\\u0000y")),
        ("no UTF-8", capture(NO_UTF8, url=b"https://www.xing.com/p/\xff\xc3\x28")),
        ("line breaks in the values", capture(PAGE, url="https://www.xing.com/p\r\nTYPE=X", src="a\nb\rc")),
        ("large page", capture(huge_page(3 * LARGE + 7))),
        ("large page with bytes that are no UTF-8", capture(huge_page(2 * LARGE, NO_UTF8))),
        ("large page of plain ASCII", capture(b"<p>" + b"abcdefgh" * (LARGE // 4) + b"</p>")),
        ("large values everywhere", capture(huge_page(2 * LARGE), url="https://www.xing.com/" + "p" * LARGE,
                                            src="s" * (LARGE + 3), protocol="q" * (LARGE + 5))),
        ("photo of 160 KB", capture(PAGE, photo=data_url(photo160))),
        ("photo that is no JPEG", capture(PAGE, photo=data_url(b"GIF89a" + bytes(100)))),
        ("photo without a head", capture(PAGE, photo=base64.b64encode(JPEG))),
        ("photo with bytes outside base64", capture(PAGE, photo=b"data:,/9j/4A*A#QSk\\n=Z=J")),
        ("no photo", capture(PAGE, photo=b"")),
        ("blank page", capture(" \\t\\n ")),
        ("keys in capitals", request(HTML="<p>x</p>", B64PIC=data_url(JPEG).decode(), PROFILURL="https://www.xing.com/a",
                                     SRCIMG="y", PROTOCOL="")),
        ("keys twice", capture(PAGE)[:-1] + b',"html":"<p>zweite</p>"}'),
        ("no JSON", b'{"html":"<p>x</p>", "b64Pic":'),
        ("not an object", b'["html"]'),
        ("domain", request(domain="kelmarq.example", protocol="")),
        ("domain of lines", request(domain=b"m\xc3\xbcller.example\\r\\nb.example\\rc.example\\n\\nd\\u0000e\xff",
                                    protocol="p")),
        ("large domain", request(domain=("line.example\r\n" * (LARGE // 7)), protocol="")),
        ("identification", request(command="DO_VORANDTIMPORT", URL="https://vorandt.example/a b/\u00fc\\ud800")),
        ("add-in error", request(OrvantaBrowserAddInErrorTitle="Seite nicht unterst\u00fctzt",
                                 OrvantaBrowserAddInErrorDescription="Die Seite enth\u00e4lt kein Profil.")),
        ("none of the kinds", request(something="else")),
    ]
    for name, body in cases:
        yield name, body, LOCALES
    yield "capture of 64 MiB", big_capture(), ("C.UTF-8",)


# --- the runs -------------------------------------------------------------

class StandIn:
    """The development stand-in, recording each notification to a file."""

    def __init__(self, root):
        self.record = root / "notifications.jsonl"
        self.output = root / "standin.txt"
        self.config = root / "config"
        self.process = start_standin(self.output, self.record, self.config, "--timeout", "3600")

    def received(self):
        if not self.record.exists():
            return []
        # Whole lines only: the stand-in may be writing the last one.
        lines = self.record.read_bytes().split(b"\n")[:-1]
        return [json.loads(line) for line in lines if line]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Normaliser:
    """Makes one run's outputs independent of where and when it ran."""

    def __init__(self, folder, scratch):
        self.folder = str(folder).encode()
        self.scratch = str(scratch).encode()
        self.numbers = {}
        self.sender = f"{socket.gethostname()}/{pwd.getpwuid(os.geteuid()).pw_name}".encode()

    def _numbered(self, match):
        # Numbered by folder and name: within one folder the platform counts
        # up from the clock, so that whether a file's number equals its
        # folder's, or the list's the work folder's, is a matter of timing.
        path = b"<run>/tmp"
        for component in match.group(1).split(b"/")[1:]:
            key = (path, component)
            if key not in self.numbers:
                self.numbers[key] = b"N%d" % (len(self.numbers) + 1) + (b".tmp" if component.endswith(b".tmp") else b"")
            path += b"/" + self.numbers[key]
        return path

    def __call__(self, data):
        data = data.replace(self.folder, b"<run>").replace(self.scratch, b"<scratch>")
        data = re.sub(rb"<run>/tmp((?:/[0-9A-F]{1,4}(?:\.tmp)?)+)(?![0-9A-Za-z])", self._numbered, data)
        data = re.sub(rb"(WebSocketPort = |Port=)[0-9]+", rb"\1<port>", data)
        return data.replace(self.sender, b"<sender>")


# The log line's time, in the locale's format.
LOG_TIME = re.compile(rb"^\[[0-9./: -]+\]: ", re.M)


def run_case(scratch, standin, number, body, locale):
    """One host process on one request: its normalised outputs by name."""
    folder = scratch / f"r{number}"
    data, temp = folder / "data", folder / "tmp"
    (data / "Orvanta").mkdir(parents=True)
    temp.mkdir()
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(folder),
                   "XDG_CONFIG_HOME": str(standin.config), "XDG_DATA_HOME": str(data), "TMPDIR": str(temp),
                   "LC_ALL": locale}
    before = len(standin.received())
    result = subprocess.run([str(HOST)], input=struct.pack("<I", len(body)) + body, env=environment,
                            capture_output=True, timeout=120)
    normalise = Normaliser(folder, scratch)
    outputs = {}
    logs = sorted((data / "Orvanta").iterdir())
    log = b"".join(p.read_bytes() for p in logs if p.name.startswith("PelliportLog"))
    # The notification is on its way when the host ends; it is waited for
    # when the log tells of one.
    notified = []
    deadline = time.monotonic() + (10 if b"[InformOrvanta] |_SendMessage(" in log else 0.3)
    while time.monotonic() < deadline:
        notified = standin.received()[before:]
        if notified:
            break
        time.sleep(0.01)
    outputs["log"] = normalise(LOG_TIME.sub(b"[time]: ", log))
    outputs["log folder"] = b"\n".join(p.name.encode() for p in logs)
    outputs["exit"] = str(result.returncode).encode()
    outputs["stdout"] = normalise(result.stdout)
    outputs["stderr"] = normalise(result.stderr)
    outputs["notification"] = normalise(json.dumps(
        [{"text": n["text"], "list_file": n["list_file"]} for n in notified], ensure_ascii=False).encode())
    entries = []
    for path in sorted(temp.rglob("*")):
        name = normalise(str(path).encode())
        mode = stat.S_IMODE(path.lstat().st_mode)
        kind = "folder" if path.is_dir() else "file"
        entries.append(b"%s %s %o" % (name, kind.encode(), mode))
        if path.is_file():
            outputs[f"file {name.decode()}"] = normalise(path.read_bytes())
    outputs["temporary folder"] = b"\n".join(sorted(entries))
    shutil.rmtree(folder)
    return outputs


def main():
    global HOST
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True, help="the built PelliportHost")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--record", metavar="TABLE", help="write the checksums to TABLE")
    action.add_argument("--check", metavar="TABLE", help="compare the checksums with TABLE")
    parser.add_argument("--show", metavar="DIR", help="keep the normalised outputs in DIR")
    args = parser.parse_args()
    HOST = Path(args.host).resolve()
    probe = subprocess.run(["/usr/bin/python3", "-c", "import websockets"], capture_output=True)
    if probe.returncode != 0:
        print("SKIPPED: needs Debian's python3-websockets for the stand-in")
        return 77

    scratch = Path(tempfile.mkdtemp(prefix="pelliport-reference-"))
    table = []
    try:
        standin = StandIn(scratch)
        try:
            number = 0
            for name, body, locales in corpus():
                for locale in locales:
                    number += 1
                    outputs = run_case(scratch, standin, number, body, locale)
                    for output, content in outputs.items():
                        key = f"{name} / {locale} / {output}"
                        table.append((hashlib.sha256(content).hexdigest(), key))
                        if args.show:
                            shown = Path(args.show) / re.sub(r"[^0-9A-Za-z.-]+", "_", key)
                            shown.parent.mkdir(parents=True, exist_ok=True)
                            shown.write_bytes(content)
        finally:
            standin.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    lines = [f"{digest}  {key}\n" for digest, key in table]
    if args.record:
        Path(args.record).write_text("".join(lines), encoding="utf-8")
        print(f"{len(lines)} outputs recorded in {args.record}")
        return 0
    expected = {}
    for line in Path(args.check).read_text(encoding="utf-8").splitlines():
        digest, key = line.split("  ", 1)
        expected[key] = digest
    got = {key: digest for digest, key in table}
    differing = [key for key in expected if got.get(key) != expected[key]]
    differing += [key for key in got if key not in expected]
    for key in differing:
        print(f"DIFFERS: {key}: expected {expected.get(key, 'nothing')}, got {got.get(key, 'nothing')}")
    if differing:
        print(f"{len(differing)} of {len(expected)} outputs differ from {args.check}")
        return 1
    print(f"all {len(expected)} outputs as in {args.check}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
