#!/usr/bin/env bash
# The LV2 plugin (lv2/) and the host tool (tools/) stand on the library and
# on what they share (desktop/), never on each other: no file of one includes
# a file of the other, desktop/ includes neither, and no target of one has a
# folder of the other on its include path (INCLUDE_PATHS: the build's
# include_paths.txt, "<folder> <target> <include folder>" a line).
# Usage: layers_check.sh ROOT INCLUDE_PATHS. Exits 1 naming every fault.
set -uo pipefail
root=$(cd "$1" && pwd) || exit 1
paths=$2
faults=0
fault() { echo "layers: $*" >&2; faults=$((faults + 1)); }

# Which of the two a path lies in, if either.
side_of() {
  case $1 in
    "$root"/lv2 | "$root"/lv2/*) echo lv2 ;;
    "$root"/tools | "$root"/tools/*) echo tools ;;
  esac
}
forbidden_for() {
  case $1 in lv2) echo tools ;; tools) echo lv2 ;; desktop) echo "lv2 tools" ;; esac
}

files=0
for folder in lv2 tools desktop; do
  [ -d "$root/$folder" ] || continue
  while IFS= read -r file; do
    files=$((files + 1))
    while IFS=: read -r line name; do
      # As the compiler finds a quoted include: beside the file, then from
      # the tree's top (the only include folder the layers share).
      for candidate in "$(dirname "$file")/$name" "$root/$name"; do
        [ -e "$candidate" ] || continue
        side=$(side_of "$(realpath -m "$candidate")")
        for bad in $(forbidden_for "$folder"); do
          [ "$side" != "$bad" ] || fault "${file#"$root"/}:$line includes \"$name\" from $bad/"
        done
        break
      done
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:\2/')
  done < <(find "$root/$folder" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.in' \))
done

[ -f "$paths" ] || { echo "layers: no include paths file '$paths'" >&2; exit 1; }
entries=0
while read -r folder target dir; do
  entries=$((entries + 1))
  side=$(side_of "$(realpath -m "$dir")")
  [ -n "$side" ] || continue
  for bad in $(forbidden_for "$folder"); do
    [ "$side" != "$bad" ] || fault "the target $target ($folder/) has $dir on its include path"
  done
done < "$paths"

if [ "$faults" -gt 0 ]; then
  echo "layers: $faults fault(s)" >&2
  exit 1
fi
echo "layers: $files files and $entries include folders of lv2/, tools/ and desktop/ keep apart"
