"""Wine for the tests of the Windows installation: a prefix of the test's own
with one persistent Wine server for the whole run, and `wine` with the loader
this machine can execute (tools/wine.sh)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
# The Wine loader; a test may name another one.
WINE = [str(ROOT / "tools" / "wine.sh")]
ENVIRONMENT = {}


def configure(prefix):
    """Points every later run at the prefix, without a display: message boxes return at once."""
    ENVIRONMENT.clear()
    ENVIRONMENT.update(os.environ)
    ENVIRONMENT.update({
        "WINEPREFIX": str(Path(prefix).resolve()),
        "WINEDEBUG": "-all",
        # Neither Mono nor Gecko are needed, so Wine asks for neither.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    ENVIRONMENT.pop("DISPLAY", None)
    ENVIRONMENT.pop("WAYLAND_DISPLAY", None)


def wine(*args, cwd=None, stdin_bytes=b"", timeout=300, debug=None):
    """One Wine run; `debug` is its WINEDEBUG (none by default)."""
    # Input and output go through files, not pipes: Wine's background
    # processes, which the first run starts, inherit the handles and would
    # hold a pipe open.
    with tempfile.TemporaryFile() as inp, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        inp.write(stdin_bytes)
        inp.seek(0)
        environment = ENVIRONMENT if debug is None else {**ENVIRONMENT, "WINEDEBUG": debug}
        code = subprocess.run([*WINE, *args], cwd=cwd, env=environment, stdin=inp, stdout=out, stderr=err,
                              timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(args, code, out.read().decode("utf-8", "replace"),
                                           err.read().decode("utf-8", "replace"))


def drives():
    """The prefix's drives: each letter (upper case) with the folder it stands
    for, which Wine keeps as links in the prefix's folder dosdevices."""
    devices = Path(ENVIRONMENT["WINEPREFIX"]) / "dosdevices"
    return {link.name[0].upper(): link.resolve() for link in devices.iterdir()
            if re.fullmatch(r"[a-z]:", link.name)}


# The names of files, translated as Wine translates them (winepath), read
# from the prefix's drives here: each Wine program started costs much (a
# multiple of it in an emulated PC).
def windows_path(path):
    """A file's Windows name, on the drive whose folder holds it most closely."""
    path = Path(path).resolve()
    letter, root = max(((letter, root) for letter, root in drives().items() if root == path or root in path.parents),
                       key=lambda drive: len(drive[1].parts))
    return f"{letter}:\\" + "\\".join(path.relative_to(root).parts)


def unix_path(name):
    """The file a Windows name (with a drive) stands for, its folders found
    regardless of case as Windows finds them; the resolved path."""
    match = re.fullmatch(r"([A-Za-z]):(.*)", name.strip())
    if match is None:
        raise ValueError(f"not a Windows file name with a drive: {name!r}")
    path = drives()[match.group(1).upper()]
    for part in re.split(r"[\\/]+", match.group(2)):
        if part in ("", "."):
            continue
        if part == "..":
            path = path.parent
            continue
        named = path / part
        if not named.exists() and path.is_dir():
            named = next((child for child in path.iterdir() if child.name.lower() == part.lower()), named)
        path = named
    return path


HIVES = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}


def full_key(key):
    """A key's name as reg shows it (HKEY_CURRENT_USER for HKCU), in lower case."""
    hive, _, rest = key.partition("\\")
    return f"{HIVES.get(hive.upper(), hive)}\\{rest}".lower()


class Registry:
    """Every key below a root (HKCU\\Software, say) with its values, as they
    were when read, by one Wine program."""

    def __init__(self, root):
        self.root = root
        result = wine("reg", "query", root, "/s")
        if result.returncode != 0:
            raise RuntimeError(f"reg query {root} /s failed: {result.stdout}{result.stderr}")
        # {key: {value name ("" for the default value): (type, data as reg shows it)}}, names in lower case.
        # The root shows only with values of its own; it exists.
        self.keys, values, name = {full_key(root): {}}, {}, None
        for line in result.stdout.split("\r\n"):
            if line.startswith("HKEY_"):
                values, name = self.keys.setdefault(line.strip().lower(), {}), None
            elif match := re.fullmatch(r" {4}(.*?) {4}(REG_[A-Z_0-9]+)(?: {4}(.*))?", line):
                name = "" if match.group(1) == "(Default)" else match.group(1).lower()
                values[name] = (match.group(2), match.group(3) or "")
            elif not line:
                name = None  # the blank line after a key's values
            elif name is not None:
                # A text with line ends goes on in the lines after it.
                values[name] = (values[name][0], values[name][1] + "\r\n" + line)

    def _values(self, key):
        key = full_key(key)
        if not (key + "\\").startswith(full_key(self.root) + "\\"):
            raise ValueError(f"{key} is not below {self.root}")
        return self.keys.get(key)

    def exists(self, key):
        return self._values(key) is not None

    def value(self, key, name=""):
        """A value as (type, data), or None where the key or the value does not exist."""
        values = self._values(key)
        return None if values is None else values.get(name.lower())


def change_registry(changes):
    """Changes the registry by one Wine program (reg import): {key: {value
    name ("" for the default value): a text (REG_SZ) or a number (REG_DWORD)}
    to set, or None to delete the key with all keys below it}."""
    def text(value):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'

    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in changes.items():
        hive, _, rest = key.partition("\\")
        name = f"{HIVES.get(hive.upper(), hive)}\\{rest}"
        if values is None:
            lines += [f"[-{name}]", ""]
            continue
        lines.append(f"[{name}]")
        for value_name, value in values.items():
            data = f"dword:{value:08x}" if isinstance(value, int) else text(value)
            lines.append(f"{'@' if value_name == '' else text(value_name)}={data}")
        lines.append("")
    with tempfile.TemporaryDirectory(prefix="pelliport-reg-") as folder:
        changes_file = Path(folder) / "changes.reg"
        changes_file.write_text("\r\n".join(lines) + "\r\n", encoding="utf-16")
        result = wine("reg", "import", windows_path(changes_file))
    if result.returncode != 0:
        raise RuntimeError(f"reg import failed: {result.stdout}{result.stderr}")


def run_tests(argv):
    """Makes the configured prefix ready and runs the module's tests under one
    Wine server (each run would otherwise start its own). The exit code."""
    # tools/wine-run.sh makes the prefix as every Windows test gets it.
    boot = subprocess.run([str(ROOT / "tools" / "wine-run.sh"), ENVIRONMENT["WINEPREFIX"]], env=ENVIRONMENT,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    if boot.returncode != 0:
        print(f"making the Wine prefix failed ({boot.returncode})")
        return 1
    subprocess.run(["wineserver", "-p"], env=ENVIRONMENT, check=False)
    try:
        program = unittest.main(argv=argv, exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        subprocess.run(["wineserver", "-k"], env=ENVIRONMENT, check=False)


def run_tests_in_fresh_prefix(prefix, argv):
    """Runs the module's tests in the prefix, made anew: no server of an
    earlier run may hold the old one. The exit code."""
    prefix = Path(prefix).resolve()
    configure(prefix)
    subprocess.run(["wineserver", "-k"], env=ENVIRONMENT, check=False, stderr=subprocess.DEVNULL)
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    return run_tests(argv)
