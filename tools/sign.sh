#!/usr/bin/env bash
# Signs Windows programs and packages (PE files, MSIs) in place with
# Authenticode (osslsigncode), and verifies each signature; a signature that
# does not verify fails it.
#   tools/sign.sh <file>...          signs
#   tools/sign.sh --configured       exits 0 when a certificate is given
# Environment (paths and the password are never put on a command line):
#   PELLIPORT_SIGN_PKCS12          a PKCS#12 file with the key and its certificate(s),
#   or PELLIPORT_SIGN_KEY and PELLIPORT_SIGN_CERT
#                                  a PEM private key and its certificate(s)
#   PELLIPORT_SIGN_PASSWORD        the password of the PKCS#12 file or the key
#                                  (handed to osslsigncode through a pipe)
#   PELLIPORT_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping service; without
#                                  one the signature has no time stamp
#   PELLIPORT_SIGN_TSA_CERT, PELLIPORT_SIGN_TSA_KEY
#                                  or a time-stamping certificate and key of
#                                  one's own (osslsigncode stamps offline, at
#                                  PELLIPORT_SIGN_TSA_TIME, default the
#                                  signing time): for tests
#   PELLIPORT_SIGN_CA_FILE         the certificate authorities that the
#                                  signature is verified against (default:
#                                  the system's, /etc/ssl/certs/ca-certificates.crt)
#   PELLIPORT_SIGN_TSA_CA_FILE     those of the time stamp (default: the same)
#   PELLIPORT_SIGN_DESCRIPTION     the signed program's description (default PelliportHost)
#   SOURCE_DATE_EPOCH              the signing time (default: now)
# With the same key and no time stamp, the same file signs to the same bytes:
# the signing time is SOURCE_DATE_EPOCH's and an RSA signature has no random
# part.
set -euo pipefail

configured() {
  [ -n "${PELLIPORT_SIGN_PKCS12:-}" ] || { [ -n "${PELLIPORT_SIGN_KEY:-}" ] && [ -n "${PELLIPORT_SIGN_CERT:-}" ]; }
}
if [ "${1:-}" = --configured ]; then
  configured
  exit
fi
[ $# -ge 1 ] || { echo "usage: $0 <file>... | --configured" >&2; exit 2; }
configured || { echo "sign.sh: no certificate: set PELLIPORT_SIGN_PKCS12, or PELLIPORT_SIGN_KEY and PELLIPORT_SIGN_CERT" >&2; exit 2; }
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is not installed (tools/setup.sh installs it)" >&2; exit 1; }

signing_time="${SOURCE_DATE_EPOCH:-$(date +%s)}"
if [ -n "${PELLIPORT_SIGN_PKCS12:-}" ]; then
  credentials=(-pkcs12 "$PELLIPORT_SIGN_PKCS12")
else
  credentials=(-certs "$PELLIPORT_SIGN_CERT" -key "$PELLIPORT_SIGN_KEY")
fi
password=()
[ -z "${PELLIPORT_SIGN_PASSWORD:-}" ] || password=(-readpass /dev/stdin)
stamp=()
if [ -n "${PELLIPORT_SIGN_TIMESTAMP_URL:-}" ]; then
  stamp=(-ts "$PELLIPORT_SIGN_TIMESTAMP_URL")
elif [ -n "${PELLIPORT_SIGN_TSA_CERT:-}" ]; then
  # Offline time stamps came with osslsigncode 2.7 (Debian 12 itself has 2.5).
  osslsigncode --help 2>&1 | grep -q -- -TSA-certs ||
    { echo "sign.sh: this osslsigncode ($(osslsigncode --version 2>&1 | head -n1)) cannot stamp offline (-TSA-certs)" >&2; exit 1; }
  stamp=(-TSA-certs "$PELLIPORT_SIGN_TSA_CERT" -TSA-key "$PELLIPORT_SIGN_TSA_KEY"
         -TSA-time "${PELLIPORT_SIGN_TSA_TIME:-$signing_time}")
fi
ca_file="${PELLIPORT_SIGN_CA_FILE:-/etc/ssl/certs/ca-certificates.crt}"
tsa_ca_file="${PELLIPORT_SIGN_TSA_CA_FILE:-$ca_file}"

signed=""
trap 'rm -f "$signed"' EXIT
for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  # The password through a pipe (printf is the shell's own: no process
  # shows it).
  # Its reasons for failing go to standard output in some versions: kept
  # and shown on failure.
  if ! report="$(printf '%s' "${PELLIPORT_SIGN_PASSWORD:-}" |
      osslsigncode sign "${credentials[@]}" "${password[@]}" -h sha256 \
        -n "${PELLIPORT_SIGN_DESCRIPTION:-PelliportHost}" -time "$signing_time" "${stamp[@]}" \
        -in "$file" -out "$signed" 2>&1)"; then
    printf '%s\n' "$report" >&2
    rm -f "$signed"
    echo "sign.sh: signing $file failed (above: osslsigncode's reason)" >&2
    exit 1
  fi
  # Verified before it takes the file's place, as Windows does: without a
  # time stamp, at the current time.
  verify=(-CAfile "$ca_file")
  [ ${#stamp[@]} -eq 0 ] || verify+=(-TSA-CAfile "$tsa_ca_file")
  if ! report="$(osslsigncode verify "${verify[@]}" -in "$signed" 2>&1)"; then
    printf '%s\n' "$report" >&2
    rm -f "$signed"
    echo "sign.sh: the signature of $file does not verify against $ca_file" >&2
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "sign.sh: signed $file${stamp:+ with a time stamp}"
done
