# The registration's facts, and unregister, which removes what it made:
# the manifests that name the package's program (no other file: those of
# the tarball's install.sh --system name its own copy), then the folders
# noted as made for them, each when it is empty.
program=@PROGRAM@
folders="@FOLDERS@"
manifest=@MANIFEST@
state=@STATE@
made="$state/made-folders"

unregister() {
  for folder in $folders; do
    if [ -f "$folder/$manifest" ] && [ ! -L "$folder/$manifest" ] &&
        grep -qF "\"path\": \"$program\"" "$folder/$manifest"; then
      rm -f "$folder/$manifest"
    fi
  done
  if [ -f "$made" ]; then
    # Reversed order: a folder comes after the folders within it.
    LC_ALL=C sort -r "$made" | while IFS= read -r folder; do
      if [ -d "$folder" ] && [ ! -L "$folder" ]; then rmdir "$folder" 2>/dev/null || true; fi
    done
    rm -f "$made"
  fi
  rm -f "$made.new"
  if [ -d "$state" ]; then rmdir "$state" 2>/dev/null || true; fi
}
