#!/usr/bin/env bash
# Removes PelliportHost from the browsers on Linux: deletes its
# native-messaging host manifest from the folders of Chromium, Google
# Chrome, Microsoft Edge, Brave, Vivaldi and Firefox of the current user, and
# the folders made for it when nothing else is left in them; with --system,
# what install.sh --system made and recorded: the copy of the program, the
# manifests in the system-wide folders and the folders it made for them
# (each when empty). Removing what is not installed does nothing.
#
#   uninstall.sh [--system]
#
# --system   for every user of the computer (run it as root): what install.sh --system made
set -euo pipefail

system=0
case "${1:-}" in
  "") ;;
  --system) system=1 ;;
  -h|--help) sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
  *) echo "uninstall.sh: unknown argument: $1" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "uninstall.sh: unknown argument: $2" >&2; exit 2; }
if [ "$system" = 1 ] && [ "$(id -u)" != 0 ]; then
  echo "uninstall.sh: --system removes from the browsers' system-wide folders: run it as root" >&2
  exit 2
fi

host_name="com.kelmarq.pelliport"
if [ "$system" = 1 ]; then
  # What install.sh --system made, as it recorded it beside its copy of the
  # program (install.sh names the folder too): that goes, nothing else.
  copy_folder=/usr/local/lib/pelliport-host
  record="$copy_folder/installed"
  if [ ! -e "$record" ]; then
    echo "PelliportHost was not installed for every user by install.sh --system (no $record)"
    exit 0
  fi
  # Root acts on the record: it must be root's, as install.sh left it.
  for path in "$copy_folder" "$record"; do
    if [ -L "$path" ] || [ "$(stat --format %u -- "$path")" != 0 ] ||
        (( $(stat --format 0%a -- "$path") & 022 )); then
      echo "uninstall.sh: $path is not as install.sh --system left it (root's, not writable by others): nothing removed" >&2
      exit 1
    fi
  done
  files=()
  folders=()
  while IFS= read -r line; do
    case "$line" in
      "file /"*) files+=("${line#file }") ;;
      "folder /"*) folders+=("${line#folder }") ;;
    esac
  done < "$record"
  for path in "${files[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      # A manifest that names another program now is not the one installed.
      case "$path" in
        *.json)
          if [ -L "$path" ] || ! grep -qF "\"path\": \"$copy_folder/PelliportHost\"" "$path"; then
            echo "left $path: it no longer names $copy_folder/PelliportHost"
            continue
          fi ;;
      esac
      rm -f -- "$path"
      echo "removed $path"
    fi
  done
  rm -f -- "$record"
  # The folders it made go when empty, the deepest first.
  if [ ${#folders[@]} -gt 0 ]; then
    while IFS= read -r path; do
      if [ -d "$path" ] && [ ! -L "$path" ] && rmdir -- "$path" 2>/dev/null; then echo "removed $path/"; fi
    done < <(printf '%s\n' "${folders[@]}" | sort -ru)
  fi
  exit 0
fi

# The folders in which `PelliportHost --write-manifests` put the manifest
# (manifests/ManifestPlaces_posix.cpp), each with the folder above which
# nothing is removed: what lies above belongs to the user.
# Removal needs no program: it works when the program is gone already.
case "${XDG_CONFIG_HOME:-}" in
  /*) config="$XDG_CONFIG_HOME" ;;
  *) config="$HOME/.config" ;;
esac
places=(
  "$config/chromium/NativeMessagingHosts" "$config"
  "$config/google-chrome/NativeMessagingHosts" "$config"
  "$config/microsoft-edge/NativeMessagingHosts" "$config"
  "$config/BraveSoftware/Brave-Browser/NativeMessagingHosts" "$config"
  "$config/vivaldi/NativeMessagingHosts" "$config"
  "$HOME/.mozilla/native-messaging-hosts" "$HOME"
)

removed=0
for ((i = 0; i < ${#places[@]}; i += 2)); do
  folder="${places[i]}"
  keep="${places[i + 1]}"
  manifest="$folder/$host_name.json"
  if [ -e "$manifest" ] || [ -L "$manifest" ]; then
    rm -f "$manifest"
    echo "removed $manifest"
    removed=1
  fi
  # The manifest folder and the browser's folders above it go only when
  # empty; the browser makes them again when it needs them.
  while [ "$folder" != "$keep" ] && [ "$folder" != / ] && [ -d "$folder" ] && rmdir "$folder" 2>/dev/null; do
    folder="$(dirname "$folder")"
  done
done
[ "$removed" = 1 ] || echo "PelliportHost was not installed for this user"
