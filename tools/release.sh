#!/usr/bin/env bash
# Makes the release of the checked-out commit in dist/ (PELLIPORT_DIST):
#   PelliportHost-<version>.msi, PelliportHost-<version>-machine.msi
#                              the x86 Windows packages, per user and per machine,
#                              and the program in them, signed with Authenticode
#                              when a certificate is given (tools/sign.sh)
#   PelliportHost-<version>-linux-x86_64.tar.gz
#                              the Linux program with install.sh and uninstall.sh
#   pelliport-host_<version>_amd64.deb
#                              the Debian package: the Linux program linked with
#                              Debian's shared ICU and libjpeg-turbo
#   PelliportHost-<version>-debug.tar.gz
#                              the debug information of the programs
#                              (PelliportHost.exe.debug, PelliportHost.debug,
#                              PelliportHost-deb.debug), which the shipped,
#                              stripped programs name by a debug link
#   PelliportHost-<version>-windows-x86.cdx.json, PelliportHost-<version>-linux-x86_64.cdx.json,
#   pelliport-host_<version>_amd64.cdx.json
#                              each program's bill of materials (CycloneDX 1.5):
#                              what the linker put into it, from which package,
#                              at which version, under which licence (tools/sbom)
#   SHA256SUMS                 the checksums of every file above
#   SHA256SUMS.asc             its OpenPGP signature, when a key is given
# Every file but the signature is the same, byte for byte, wherever and
# whenever the same commit is released: unsigned, and signed with the same key
# without a time stamp. A time stamp makes the signatures differ; the
# unsigned program and packages stay in build/release-files/unsigned.
#
#   tools/release.sh
#
# Environment:
#   SOURCE_DATE_EPOCH             the release's time (default: the commit's)
#   PELLIPORT_RELEASE_GPG_KEY     the OpenPGP key (id, fingerprint or address, in
#                                 gpg's keyring, GNUPGHOME) that signs SHA256SUMS
#   PELLIPORT_CHROME_EXTENSION_IDS, PELLIPORT_FIREFOX_EXTENSION_IDS
#                                 the packages' allowed extensions (default: the
#                                 test extension's; build_msi.py)
#   PELLIPORT_DIST                where the release goes (default: dist)
#   PELLIPORT_SIGN_*              the code-signing certificate, its password and
#                                 the time-stamping service (tools/sign.sh); without
#                                 one the program and packages are unsigned
# Builds in build/release-linux, build/release-linux-deb and
# build/release-windows, without a compiler
# launcher (ccache), so that what is compared is what the compiler made.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the checkout has uncommitted changes: a release is made of a commit" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
# Nothing of the machine in the files: its zone, language, file modes.
export TZ=UTC LC_ALL=C.UTF-8
umask 022
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
version="$(sed -n 's/^project(PelliportHost VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
dist="${PELLIPORT_DIST:-dist}"
linux=build/release-linux
windows=build/release-windows
work=build/release-files
start=$(date +%s)

# The programs, with their debug information, and nothing else of the build.
# The options in full, and no launcher even where a cache of the folder had one.
options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLIPORT_WERROR=ON -DPELLIPORT_TESTS=OFF
         -DPELLIPORT_BENCHMARKS=OFF -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
cmake -S . -B "$linux" "${options[@]}"
cmake --build "$linux" -j2 --target PelliportHost
tools/build-libjpeg-windows.sh i686
cmake -S . -B "$windows" "${options[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
cmake --build "$windows" -j2 --target PelliportHost

# Hardened as the build says (read from the programs, before stripping).
/usr/bin/python3 host/test_hardening.py --report "$linux/host/PelliportHost"
/usr/bin/python3 host/test_hardening.py --report "$windows/host/PelliportHost.exe"

rm -rf "$work" "$dist"
mkdir -p "$work/debug" "$work/PelliportHost-$version" "$dist"
dist="$(cd "$dist" && pwd)"
# split_debug <objcopy> <program> <debug file> <shipped program>: the debug
# information apart, and the program without it, naming it by its debug link.
# objcopy writes a Windows program's COFF time stamp: SOURCE_DATE_EPOCH's.
split_debug() {
  "$1" --only-keep-debug "$2" "$3"
  chmod 0644 "$3"
  "$1" --strip-all --add-gnu-debuglink="$3" "$2" "$4"
}
(cd "$work/debug" &&
  split_debug objcopy "$root/$linux/host/PelliportHost" PelliportHost.debug ../PelliportHost &&
  split_debug i686-w64-mingw32-objcopy "$root/$windows/host/PelliportHost.exe" PelliportHost.exe.debug ../PelliportHost.exe)
# The Windows program as signing leaves its unsigned part (its length and PE
# checksum), signed or not: its signature removed, a signed one is this.
/usr/bin/python3 tools/pe_checksum.py "$work/PelliportHost.exe"

# The Windows packages, with the stripped program: unsigned in
# $work/unsigned, and where a certificate is given, of the signed program and
# signed themselves in dist/ (tools/sign.sh fails on a signature that does
# not verify).
ids=()
[ -z "${PELLIPORT_CHROME_EXTENSION_IDS+set}" ] || ids+=(--chrome-extension "$PELLIPORT_CHROME_EXTENSION_IDS")
[ -z "${PELLIPORT_FIREFOX_EXTENSION_IDS+set}" ] || ids+=(--firefox-extension "$PELLIPORT_FIREFOX_EXTENSION_IDS")
packages() {  # <program> <folder>
  for scope in user machine; do
    (cd "$2" && /usr/bin/python3 "$root/install/windows/build_msi.py" --program "$1" \
       --scope "$scope" --version "$version" "${ids[@]}")
  done
}
mkdir -p "$work/unsigned"
cp "$work/PelliportHost.exe" "$work/unsigned/"
packages "$root/$work/unsigned/PelliportHost.exe" "$work/unsigned"
if tools/sign.sh --configured; then
  tools/sign.sh "$work/PelliportHost.exe"
  packages "$root/$work/PelliportHost.exe" "$dist"
  tools/sign.sh "$dist"/*.msi
  code="the program and packages signed with Authenticode${PELLIPORT_SIGN_TIMESTAMP_URL:+ and time-stamped}"
else
  cp "$work/unsigned/"*.msi "$dist/"
  code="the program and packages UNSIGNED: no code-signing certificate (PELLIPORT_SIGN_PKCS12, or PELLIPORT_SIGN_KEY and PELLIPORT_SIGN_CERT)"
  echo "release.sh: $code" >&2
fi

# The Debian package, with the program linked with Debian's shared ICU and
# libjpeg-turbo (security updates of the libraries reach it), built and
# checked as the others, and the same allowed extensions.
deb=build/release-linux-deb
cmake -S . -B "$deb" "${options[@]}" -DPELLIPORT_STATIC_HOST=OFF
cmake --build "$deb" -j2 --target PelliportHost
/usr/bin/python3 host/test_hardening.py --report "$deb/host/PelliportHost"
(cd "$work/debug" && split_debug objcopy "$root/$deb/host/PelliportHost" PelliportHost-deb.debug ../PelliportHost-deb)
/usr/bin/python3 install/debian/build_deb.py --program "$work/PelliportHost-deb" --version "$version" \
  --output-dir "$dist" "${ids[@]}"

# archive <tar.gz> <folder> <names...>: sorted names, owner and group 0, the
# release's time, fixed modes, and no name or time in the gzip header.
archive() {
  local output="$1" folder="$2"
  shift 2
  tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
      --mtime="@$SOURCE_DATE_EPOCH" --mode='u+rwX,go+rX,go-w' -C "$folder" "$@" | gzip -9 -n > "$output"
}
install -m 0755 "$work/PelliportHost" install/linux/install.sh install/linux/uninstall.sh \
  "$work/PelliportHost-$version/"
archive "$dist/PelliportHost-$version-linux-x86_64.tar.gz" "$work" "PelliportHost-$version"
archive "$dist/PelliportHost-$version-debug.tar.gz" "$work/debug" PelliportHost.debug PelliportHost.exe.debug \
  PelliportHost-deb.debug

# Each program's bill of materials, from its link's map, checked against the
# format's schema.
bill() {  # <build folder> <program file name> <shipped program> <bill>
  /usr/bin/python3 tools/sbom/bill.py --map "$1/host/$2.map" --build-dir "$1" --source-root "$root" \
    --name PelliportHost --version "$version" --program "$3" --output "$4"
}
bill "$windows" PelliportHost.exe "$work/PelliportHost.exe" "$dist/PelliportHost-$version-windows-x86.cdx.json"
bill "$linux" PelliportHost "$work/PelliportHost" "$dist/PelliportHost-$version-linux-x86_64.cdx.json"
bill "$deb" PelliportHost "$work/PelliportHost-deb" "$dist/pelliport-host_${version}_amd64.cdx.json"
/usr/bin/python3 tools/sbom/validate.py "$dist"/*.cdx.json

(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs sha256sum -- > SHA256SUMS)
if [ -n "${PELLIPORT_RELEASE_GPG_KEY:-}" ]; then
  gpg --batch --yes --local-user "$PELLIPORT_RELEASE_GPG_KEY" --armor --detach-sign \
      --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
  gpg --batch --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS"
  signed="signed with $PELLIPORT_RELEASE_GPG_KEY"
else
  signed="unsigned: no PELLIPORT_RELEASE_GPG_KEY"
fi
echo "release.sh: PelliportHost $version of $(git rev-parse --short HEAD) (time $SOURCE_DATE_EPOCH) in $dist, $code; SHA256SUMS $signed; in $(( $(date +%s) - start )) s:"
(cd "$dist" && ls -l --time-style=+ -- *)
