#!/usr/bin/env bash
# Builds the 32-bit Windows host (build/windows/host/PelliportHost.exe), its
# package and its tests with mingw-w64, and runs the tests under 32-bit Wine:
# on this machine where its kernel runs 32-bit code, else inside the emulated
# PC (tools/pc/pc.sh), whose own kernel runs it. With PELLIPORT_PC=0 a machine
# that refuses 32-bit code runs the tests on the 64-bit build of the same
# sources (build/windows64) under 64-bit Wine instead, and the product is
# left unstarted.
set -euo pipefail
cd "$(dirname "$0")/.."
summary=tools/test_summary.py

# A throwaway certificate authority and code-signing certificate, made once
# per build folder, with which the build signs its program and packages
# (PELLIPORT_TEST_SIGNING): the tests install signed packages.
test_certificate() {  # <folder>
  local folder="$1"
  [ -f "$folder/code.pem" ] && return
  rm -rf "$folder"
  mkdir -p -m 0700 "$folder"
  printf '%s\n' '[codesigning]' 'basicConstraints = critical, CA:FALSE' 'keyUsage = critical, digitalSignature' \
    'extendedKeyUsage = critical, codeSigning' > "$folder/extensions.cnf"
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$folder/ca.key" -out "$folder/ca.pem" -days 36500 \
    -subj "/CN=PelliportHost Test Authority" 2>/dev/null
  openssl req -newkey rsa:3072 -nodes -keyout "$folder/code.key" -out "$folder/code.csr" \
    -subj "/CN=PelliportHost Test Code Signing" 2>/dev/null
  openssl x509 -req -in "$folder/code.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" -set_serial 1 -days 36500 \
    -extfile "$folder/extensions.cnf" -extensions codesigning -out "$folder/code.pem" 2>/dev/null
}

# The program that the per-machine package installed in a test (copied out
# by test_msi_windows.py), its signature verified against the test authority.
verify_installed() {  # <build folder>
  local program="$1/installed-machine/PelliportHost.exe" status=0
  if [ ! -f "$program" ]; then
    echo "build-windows.sh: the per-machine package's test left no installed program in $1/installed-machine" >&2
    status=1
  elif ! osslsigncode verify -CAfile "$1/test-signing/ca.pem" -in "$program"; then
    status=1
  fi
  if [ "$status" = 0 ]; then
    $summary note ran "the signature of the program that the signed per-machine package installed ($program): verified"
  else
    $summary note failed "the signature of the program that the signed per-machine package installed ($program)"
  fi
  return "$status"
}

build() {  # <arch> <folder>
  local arch="$1" dir="$2"
  tools/build-libjpeg-windows.sh "$arch"
  test_certificate "$dir/test-signing"
  cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLIPORT_WERROR=ON -DPELLIPORT_TEST_SIGNING="$PWD/$dir/test-signing"
  cmake --build "$dir" -j2
  rm -rf "$dir/installed-machine"
}

build i686 build/windows
# The tests of the Windows build that run on this machine, not under Wine.
on_this_machine='^(host_hardening|install_msi_package)$'
# The program must run on its own: no DLLs but the system's.
if i686-w64-mingw32-objdump -p build/windows/host/PelliportHost.exe | grep -i 'DLL Name' |
    grep -Eiv '(kernel32|user32|shell32|ole32|advapi32|msvcrt|ws2_32|gdi32|shlwapi|api-ms-win-[a-z0-9-]+)\.dll'; then
  echo "PelliportHost.exe needs a DLL that Windows does not have" >&2
  exit 1
fi
# Hardened as cmake/Hardening.cmake says, read on this machine (with
# mingw-w64's tools, which the emulated PC has not). So are the packages'
# tables and contents, which need no Wine: here they take seconds, where the
# emulated PC takes minutes (the PC's job leaves both out).
ctest --test-dir build/windows --output-on-failure -j2 -R "$on_this_machine"
# Every way below runs tests of this build, whose skips the summary lists.
$summary ctest build/windows

if [ "$(tools/wine32.sh)" = native ]; then
  $summary note ran "the Windows tests: on the 32-bit product (build/windows) under 32-bit Wine on this machine"
  status=0
  tools/windows-tests.sh build/windows -E "$on_this_machine" || status=$?
  verify_installed build/windows || status=1
  exit "$status"
fi

if [ "${PELLIPORT_PC:-1}" = 0 ]; then
  # Without the emulated PC: the same sources as a 64-bit program under this
  # machine's 64-bit Wine; of the product, what needs no Wine (above).
  $summary note blocked "the 32-bit product (build/windows: PelliportHost.exe and its x86 packages) was built and read but never started: this kernel refuses 32-bit code (PELLIPORT_PC=0 left out the emulated PC that runs them)"
  build x86_64 build/windows64
  $summary ctest build/windows64
  $summary note ran "the Windows tests: on the 64-bit build of the same sources (build/windows64) under 64-bit Wine on this machine"
  status=0
  tools/windows-tests.sh build/windows64 || status=$?
  verify_installed build/windows64 || status=1
  exit "$status"
fi

# The product inside the emulated PC. Its guest is made once per machine
# (tools/test-all.sh starts making it early, beside the Linux build).
status=0
run=build/windows/pc-run
rm -rf "$run"
mkdir -p "$run"
# The build's Wine prefixes (its folder "wine") lie on the PC's own disk:
# through the folder shared with this machine, copying one takes minutes.
{
  printf 'mkdir -p /var/tmp/wine %q && mount --bind /var/tmp/wine %q || exit 1\n' "$PWD/build/windows/wine" "$PWD/build/windows/wine"
  # So is the folder whose every unique name is taken (65535 files, which the
  # host under test tries one by one).
  printf 'mkdir -p /var/tmp/full-temp %q && mount --bind /var/tmp/full-temp %q || exit 1\n' "$PWD/build/windows/host/full-temp" "$PWD/build/windows/host/full-temp"
  # The soak's 60 captures in rounds of 5 hosts at once instead of 20: the PC
  # answers fewer handshakes at once within the host's second of waiting.
  printf 'export PELLIPORT_SOAK_CAPTURE_HOSTS=5 PELLIPORT_SOAK_CAPTURE_ROUNDS=12\n'
  printf 'cd %q && tools/windows-tests.sh build/windows -E %q\n' "$PWD" "$on_this_machine"
} > "$run/job"
start=$(date +%s)
tools/pc/pc.sh run --work "$PWD" --timeout 3000 "$run" || status=$?
cat "$run/output" 2>/dev/null || true
echo "build-windows.sh: the emulated PC's run ended after $(( $(date +%s) - start )) s (exit code $status; stages: $run/stage, console: $run/console.log, output: $run/output)"
# What happened, from the stages that the run recorded: the suite counts as
# run only where its job ended.
$summary pc "$run" "$status" \
  "the Windows tests: on the 32-bit product (build/windows: the i686 test programs, the x86 package installed and used) under 32-bit Wine inside the emulated PC (tools/pc/pc.sh; this machine's kernel refuses 32-bit code)" \
  "the 32-bit product's tests inside the emulated PC"
# The emulated PC has no osslsigncode: the signature of what it installed is
# verified here.
[ "$status" != 0 ] || verify_installed build/windows || status=1

exit "$status"
