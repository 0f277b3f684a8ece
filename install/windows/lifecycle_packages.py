#!/usr/bin/python3
"""The packages that a package's lifecycle test installs besides the built
one: for one scope, a rebuild of the same version, a higher, a failing and a
lower version, each with a program of its own (the built program with bytes
appended, which Windows ignores) to tell which one is installed.

    lifecycle_packages.py --program PelliportHost.exe --scope user|machine --version X.Y.Z --output FOLDER

The build makes them on the build machine, where a package takes seconds;
in the emulated PC each takes many times that (test_msi_windows.py makes
them itself when they are not given)."""

import argparse
import subprocess
import sys
from pathlib import Path

BUILD_MSI = Path(__file__).resolve().parent / "build_msi.py"
NAMES = ("rebuilt", "higher", "failing", "lower")


def versions(version):
    """The version of each package, by name."""
    major, minor, patch = (int(f) for f in version.split("."))
    if patch > 0:
        lower = f"{major}.{minor}.{patch - 1}"
    elif minor > 0:
        lower = f"{major}.{minor - 1}.0"
    else:
        lower = f"{major - 1}.0.0"
    return {"rebuilt": version, "higher": f"{major}.{minor}.{patch + 1}",
            "failing": f"{major}.{minor}.{patch + 2}", "lower": lower}


def program_bytes(built, name):
    """The program in the package of that name."""
    return built + f"\0test build {name}\0".encode()


def package(folder, name):
    return Path(folder) / name / f"{name}.msi"


def make(program, scope, version, folder):
    """Makes the packages in the folder, each in a folder of its name."""
    built = Path(program).read_bytes()
    for name, package_version in versions(version).items():
        own = Path(folder) / name / "PelliportHost.exe"
        own.parent.mkdir(parents=True, exist_ok=True)
        own.write_bytes(program_bytes(built, name))
        subprocess.run([sys.executable, str(BUILD_MSI), "--program", str(own), "--scope", scope,
                        "--version", package_version, "--output", str(package(folder, name))],
                       check=True, capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--scope", required=True, choices=("user", "machine"))
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True, type=Path)
    args = parser.parse_args()
    make(args.program, args.scope, args.version, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
