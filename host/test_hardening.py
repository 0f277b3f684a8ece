#!/usr/bin/python3
"""The hardening of a built program, read from its file (cmake/Hardening.cmake
sets it): for the Windows program (PE) ASLR with a relocation section, DEP,
no section both writable and executable, a stack protector (and, 64-bit,
high-entropy ASLR); for the Linux program (ELF) what devscripts'
hardening-check reads (PIE, stack protector, FORTIFY, RELRO, BIND_NOW),
CET's control-flow protection of our code and a non-executable stack. The test also
builds a small program without the hardening and expects each property to be
reported missing, so that a check that cannot fail is found out.

    test_hardening.py --program build/linux/host/PelliportHost
    test_hardening.py --program build/windows/host/PelliportHost.exe
    test_hardening.py --report FILE    # only prints what is there and what is missing

Both programs must still carry their symbols (the Windows program's stack
protector is seen by its symbol, the Linux program's CET at main): check
them before stripping."""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ARGS = None

# hardening-check's lines, by the property each tells. Its "Control flow
# integrity" (the IBT and SHSTK marks of the whole program) cannot be had on
# Debian 12: the linker keeps a mark only when every object has it, and
# glibc's start files (Scrt1.o, crti.o) and the static ICU and libjpeg have
# not. What -fcf-protection does to our code is read from main instead.
ELF_PROPERTIES = ["Position Independent Executable", "Stack protected", "Fortify Source functions",
                  "Read-only relocations", "Immediate binding"]
# DllCharacteristics and section flags of the PE format.
DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT = 0x0040, 0x0020, 0x0100
RELOCS_STRIPPED = 0x0001
SCN_MEM_EXECUTE, SCN_MEM_WRITE = 0x20000000, 0x80000000
BASE_RELOCATION = 5  # the data directory of base relocations


def kind(program):
    head = program.read_bytes()[:4]
    if head == b"\x7fELF":
        return "elf"
    if head[:2] == b"MZ":
        return "pe"
    sys.exit(f"test_hardening.py: {program} is neither an ELF nor a PE program")


def elf_properties(program):
    """Each property with True when present, and what tells it."""
    found = {}
    result = subprocess.run(["hardening-check", "--verbose", str(program)], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        name, _, value = line.strip().partition(":")
        if name in ELF_PROPERTIES:
            found[name] = (value.strip().startswith("yes"), value.strip())
    for name in ELF_PROPERTIES:
        found.setdefault(name, (False, "not reported by hardening-check"))
    segments = subprocess.run(["readelf", "--wide", "--program-headers", str(program)], capture_output=True,
                              text=True, check=True).stdout
    stack = re.search(r"^\s*GNU_STACK\s.*?\s([RWE ]{3})\s+0x[0-9a-f]+\s*$", segments, re.MULTILINE)
    code = subprocess.run(["objdump", "--disassemble=main", str(program)], capture_output=True, text=True).stdout
    first = re.search(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*(\S.*)$", code, re.MULTILINE)
    found["Control flow protection (endbr64 at main)"] = (
        first is not None and first.group(1).startswith("endbr64"),
        f"main starts with {first.group(1).strip()}" if first else "no main: check the program before stripping")
    found["Non-executable stack"] = ((stack is not None and "E" not in stack.group(1)),
                                     f"GNU_STACK {stack.group(1).strip()}" if stack else "no GNU_STACK segment")
    return found


def pe_symbols(program, machine):
    prefix = "x86_64" if machine == 0x8664 else "i686"
    result = subprocess.run([f"{prefix}-w64-mingw32-nm", str(program)], capture_output=True, text=True)
    return {line.split()[-1] for line in result.stdout.splitlines() if line.split()}


def pe_properties(program):
    import pefile  # Debian's python3-pefile
    found = {}
    with pefile.PE(str(program), fast_load=True) as pe:
        machine = pe.FILE_HEADER.Machine
        flags = pe.OPTIONAL_HEADER.DllCharacteristics
        found["DYNAMICBASE (ASLR)"] = (bool(flags & DYNAMIC_BASE), f"DllCharacteristics {flags:#06x}")
        found["NXCOMPAT (DEP)"] = (bool(flags & NX_COMPAT), f"DllCharacteristics {flags:#06x}")
        if pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
            found["HIGH_ENTROPY_VA"] = (bool(flags & HIGH_ENTROPY_VA), f"DllCharacteristics {flags:#06x}")
        relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[BASE_RELOCATION]
        names = [s.Name.rstrip(b"\0").decode(errors="replace") for s in pe.sections]
        found["Relocation section"] = (
            ".reloc" in names and relocations.Size > 0 and not pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED,
            f"sections {' '.join(names)}; base relocations {relocations.Size} bytes")
        both = [name for name, s in zip(names, pe.sections)
                if s.Characteristics & SCN_MEM_WRITE and s.Characteristics & SCN_MEM_EXECUTE]
        found["No section writable and executable"] = (not both, "writable and executable: " + (" ".join(both) or "none"))
    symbols = pe_symbols(program, machine)
    protector = sorted(s for s in symbols if re.fullmatch(r"_*_stack_chk_fail", s))
    found["Stack protected"] = (bool(protector), " ".join(protector) or
                                ("no __stack_chk_fail" if symbols else "no symbols: check the program before stripping"))
    return found


def properties(program):
    return elf_properties(program) if kind(program) == "elf" else pe_properties(program)


def report(program):
    found = properties(program)
    for name, (present, detail) in found.items():
        print(f"{program.name}: {name}: {'yes' if present else 'MISSING'} ({detail})")
    return all(present for present, _ in found.values())


# A small program with a buffer on its stack, so that a stack protector and
# FORTIFY would have something to do, built without the hardening.
WEAK_SOURCE = r"""
#include <stdio.h>
#include <string.h>
int main(int argc, char **argv) {
  char buffer[64];
  strcpy(buffer, argc > 1 ? argv[1] : "");
  printf("%s\n", buffer);
  return (int)strlen(buffer);
}
"""
# Each format's compiler and the options that leave the hardening out.
WEAK_BUILDS = {
    "elf": ["gcc", "-O2", "-fno-stack-protector", "-U_FORTIFY_SOURCE", "-fcf-protection=none", "-no-pie",
            "-Wl,-z,norelro", "-Wl,-z,lazy", "-Wl,-z,execstack"],
    "pe": ["{prefix}-w64-mingw32-gcc", "-O2", "-fno-stack-protector", "-Wl,--disable-dynamicbase",
           "-Wl,--disable-nxcompat", "-Wl,--disable-reloc-section", "-Wl,--disable-high-entropy-va"],
}


class HardeningTest(unittest.TestCase):
    def test_program_is_hardened(self):
        for name, (present, detail) in properties(ARGS.program).items():
            with self.subTest(name):
                self.assertTrue(present, f"{ARGS.program}: {name} is missing ({detail})")

    def test_unhardened_program_is_found_out(self):
        """The same checks on a program built without the hardening report each property missing."""
        program_kind = kind(ARGS.program)
        command = list(WEAK_BUILDS[program_kind])
        if program_kind == "pe":
            import pefile
            with pefile.PE(str(ARGS.program), fast_load=True) as pe:
                prefix = "x86_64" if pe.FILE_HEADER.Machine == 0x8664 else "i686"
            command[0] = command[0].format(prefix=prefix)
            if prefix == "i686":
                command.remove("-Wl,--disable-high-entropy-va")
        if not shutil.which(command[0]):
            self.skipTest(f"{command[0]} is not installed: the check's own test cannot build its weak program")
        with tempfile.TemporaryDirectory(prefix="pelliport-hardening-") as scratch:
            source = Path(scratch) / "weak.c"
            source.write_text(WEAK_SOURCE, encoding="utf-8")
            weak = Path(scratch) / ("weak.exe" if program_kind == "pe" else "weak")
            subprocess.run([*command, "-o", str(weak), str(source)], check=True, capture_output=True)
            if program_kind == "pe":
                # No linker option makes a section both writable and executable: its flags are set here.
                import pefile
                with pefile.PE(str(weak)) as pe:
                    data = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".data")
                    data.Characteristics |= SCN_MEM_EXECUTE | SCN_MEM_WRITE
                    patched = pe.write()
                weak.write_bytes(patched)
            found = properties(weak)
        self.assertEqual(set(found), set(properties(ARGS.program)))
        for name, (present, detail) in found.items():
            with self.subTest(name):
                self.assertFalse(present, f"the unhardened program passes the check of {name} ({detail})")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", type=Path, help="the built program to test")
    parser.add_argument("--report", type=Path, help="print the program's hardening; exit 1 when some is missing")
    ARGS, rest = parser.parse_known_args()
    if ARGS.report:
        return 0 if report(ARGS.report) else 1
    if not ARGS.program or not ARGS.program.is_file():
        print(f"no program at {ARGS.program}")
        return 1
    if kind(ARGS.program) == "elf" and not shutil.which("hardening-check"):
        print("hardening-check is not installed (devscripts; tools/setup.sh installs it)")
        return 1
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
