#!/usr/bin/env bash
# Installs PelliportHost for the browsers on Linux: the program writes its
# native-messaging host manifest into the folders that Chromium, Google
# Chrome, Microsoft Edge, Brave, Vivaldi and Firefox read, those of the
# current user or, with --system, those of every user. Running it again
# rewrites the manifests.
#
#   install.sh [--system] [--program PATH] [--chrome-extension ID]... [--firefox-extension ID]...
#
# --system             for every user of the computer (run it as root): copies
#                      the program to /usr/local/lib/pelliport-host and writes
#                      the browsers' system-wide manifests naming the copy;
#                      refused for a program that a user other than root could
#                      change (unpack the download as root in a folder of root's)
# --program            the host program (default: PelliportHost beside this script)
# --chrome-extension   id of an allowed extension of the Chromium family (32 letters a-p),
#                      or its origin chrome-extension://ID/
# --firefox-extension  id of an allowed Firefox extension (name@domain or {guid})
# The Chromium family gets a manifest when a --chrome-extension is given,
# Firefox when a --firefox-extension is given.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() { sed -n '2,21s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
fail() { echo "install.sh: $*" >&2; exit 2; }

program="$here/PelliportHost"
system=0
extensions=()
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1; shift ;;
    --program) [ $# -ge 2 ] || fail "--program needs a path"; program="$2"; shift 2 ;;
    --chrome-extension|--firefox-extension)
      [ $# -ge 2 ] || fail "$1 needs an id"
      extensions+=("$1" "$2"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; fail "unknown argument: $1" ;;
  esac
done
[ ${#extensions[@]} -gt 0 ] || fail "give at least one --chrome-extension or --firefox-extension"
if [ "$system" = 1 ] && [ "$(id -u)" != 0 ]; then
  fail "--system writes into the browsers' system-wide folders: run it as root"
fi

case "$program" in /*) ;; *) program="$PWD/$program" ;; esac
[ -f "$program" ] && [ -x "$program" ] || fail "no executable program at $program"

if [ "$system" = 0 ]; then
  # The program checks the ids, writes the manifests with its own absolute
  # path in them and says what is wrong; 2 is a refusal of the arguments.
  "$program" --write-manifests "${extensions[@]}"
  echo "installed PelliportHost ($program) for the current user's browsers"
  exit 0
fi

# For every user. Root runs the program once here, and every user's browser
# runs it from then on: only a program that no user other than root can
# change is taken, as a copy in a folder of root's, which the manifests name.
# What the installation made is recorded there for uninstall.sh --system
# (which names the folder too). What is made is for every user to read.
umask 022
copy_folder=/usr/local/lib/pelliport-host
copy="$copy_folder/PelliportHost"
record="$copy_folder/installed"
# The distribution package, which installs the program under
# /usr/lib/pelliport-host and registers it for every user itself.
package=pelliport-host
# The browsers' system-wide folders, where the program writes the manifests
# (manifests/ManifestPlaces_posix.cpp), and the manifests' name.
manifest_folders=(
  /etc/chromium/native-messaging-hosts
  /etc/opt/chrome/native-messaging-hosts
  /etc/opt/edge/native-messaging-hosts
  /etc/opt/vivaldi/native-messaging-hosts
  /usr/lib/mozilla/native-messaging-hosts
  /usr/lib64/mozilla/native-messaging-hosts
)
manifest_name=com.kelmarq.pelliport.json

# The package's manifests lie where these would: one of the two at a time.
# Its files are there in every state of dpkg's but these two (one line per
# architecture; none where dpkg knows no such package or is not there).
while IFS= read -r status; do
  case "$status" in
    ""|not-installed|config-files) ;;
    *) fail "the distribution package $package is installed (dpkg: $status), which registers PelliportHost for every user itself; remove it first (apt remove $package) to install with install.sh --system" ;;
  esac
done < <(dpkg-query --showformat '${db:Status-Status}\n' --show "$package" 2>/dev/null || true)

# Why a user other than root could change the file at $1 or a folder above
# it; nothing when none can. $1 is absolute and without links; a name that
# turned into a link since is no folder. The owner of each name, or whoever
# may write it (its group, every user), could put another file in its
# place; in a folder with the sticky bit (/tmp) each changes only his own.
# The same judgement as the program's own (ManifestPlaces_posix.cpp).
changeable_by_others() {
  local step="" rest="${1#/}" owner user group mode kind
  while :; do
    IFS=' ' read -r owner group mode kind < <(stat --format '%u %G %a %F' -- "${step:-/}") || {
      echo "\"${step:-/}\" cannot be read"; return; }
    mode=$((8#$mode))
    if [ -n "$rest" ] && [ "$kind" != directory ]; then
      echo "\"${step:-/}\" is no folder"; return
    fi
    if [ "$owner" != 0 ]; then
      user="$(getent passwd "$owner" | cut -d: -f1)" || true
      if [ -n "$user" ]; then user="$user (uid $owner)"; else user="$owner"; fi
      echo "\"${step:-/}\" belongs to user $user"; return
    fi
    if (( mode & 8#022 )) && ! { [ "$kind" = directory ] && (( mode & 8#1000 )); }; then
      if (( mode & 8#002 )); then
        echo "\"${step:-/}\" can be changed by every user (mode $(printf %04o "$mode"))"
      else
        echo "\"${step:-/}\" can be changed by the users of group $group (mode $(printf %04o "$mode"))"
      fi
      return
    fi
    [ -n "$rest" ] || return 0
    step="$step/${rest%%/*}"
    case "$rest" in */*) rest="${rest#*/}" ;; *) rest="" ;; esac
  done
}

# The program as the system finds it, links resolved: what is checked is
# what is copied.
real="$(realpath --canonicalize-existing -- "$program")" || fail "no executable program at $program"
[ -f "$real" ] || fail "no executable program at $program"
if reason="$(changeable_by_others "$real")" && [ -n "$reason" ]; then
  fail "refused: $reason, who could put another program in the place of $real, which root would run now and every user's browser from then on.
Unpack the download as root in a folder that only root can change (for example below /root) and run install.sh --system from there; or install the distribution package $package."
fi

# The copy's folder, or the folders above it as far as they are there.
if [ -L "$copy_folder" ] || { [ -e "$copy_folder" ] && [ ! -d "$copy_folder" ]; }; then
  fail "$copy_folder is no folder: remove it first"
fi
there="$copy_folder"
while [ ! -e "$there" ]; do there="$(dirname "$there")"; done
if reason="$(changeable_by_others "$there")" && [ -n "$reason" ]; then
  fail "refused: $reason, who could replace the copy of the program in $copy_folder. Give it to root, not writable by others (chown root: and chmod go-w), first"
fi

# Each folder that the copy or a manifest needs, and each manifest, that is
# not there yet: what is there after the run was made by it.
missing_folders=()
missing_files=()
note_missing() {  # <path> <folder|file>: the path and the folders above it
  local path="$1"
  if [ "$2" = file ]; then
    [ -e "$path" ] || [ -L "$path" ] || missing_files+=("$path")
    path="$(dirname "$path")"
  fi
  while [ "$path" != / ] && [ ! -e "$path" ] && [ ! -L "$path" ]; do
    missing_folders+=("$path")
    path="$(dirname "$path")"
  done
}
note_missing "$copy" file
for folder in "${manifest_folders[@]}"; do note_missing "$folder/$manifest_name" file; done

# A manifest that names the copy, which only this script's installations
# write (the program writes "path" so, manifests/BrowserManifests.cpp).
names_copy() { [ -f "$1" ] && [ ! -L "$1" ] && grep -qF "\"path\": \"$copy\"" "$1"; }

# What a failed run made goes again: the new manifests and the folders made
# for them, and the copy when there was none before.
undo() {
  local path
  for path in "${missing_files[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then rm -f -- "$path"; fi
  done
  rm -f -- "$copy_folder/.PelliportHost.new"
  if [ ${#missing_folders[@]} -gt 0 ]; then
    while IFS= read -r path; do
      [ ! -d "$path" ] || rmdir -- "$path" 2>/dev/null || true
    done < <(printf '%s\n' "${missing_folders[@]}" | sort -ru)
  fi
}

# The copy: root's, readable and runnable by every user, renamed into place,
# so that a browser's host that runs keeps its file.
mkdir -p -- "$copy_folder"
chown root:root -- "$copy_folder"
chmod 0755 -- "$copy_folder"
if ! install --owner=root --group=root --mode=0755 -T -- "$real" "$copy_folder/.PelliportHost.new" ||
    ! mv -f -T -- "$copy_folder/.PelliportHost.new" "$copy"; then
  undo
  fail "the program could not be copied to $copy"
fi

# The copy checks the ids and that every user's browser can start it,
# writes the manifests with its own absolute path in them and says what is
# wrong; 2 is a refusal of the arguments or of the program.
code=0
"$copy" --write-manifests --system "${extensions[@]}" || code=$?
if [ "$code" != 0 ]; then
  undo
  exit "$code"
fi

# The record, one line per thing made: "file PATH" or "folder PATH"; the
# earlier installations' lines stay, as what they made is still there.
{
  if [ -f "$record" ]; then grep -E '^(file|folder) /' "$record" || true; fi
  echo "file $copy"
  for folder in "${manifest_folders[@]}"; do
    if names_copy "$folder/$manifest_name"; then echo "file $folder/$manifest_name"; fi
  done
  for folder in "${missing_folders[@]}"; do
    if [ -d "$folder" ] && [ ! -L "$folder" ]; then echo "folder $folder"; fi
  done
} | sort -u > "$record.new"
chmod 0644 -- "$record.new"
mv -f -T -- "$record.new" "$record"
echo "installed PelliportHost for the browsers of every user: $copy, a copy of $real (which may be deleted now)"
