#!/usr/bin/env bash
# Checks the pages a reader follows: README.md and docs/*.md under ROOT.
#  - every relative link and image resolves to a file or folder (anchors,
#    "#...", are not checked; addresses with a scheme are left alone);
#  - every fenced shell block marked by a line "<!-- run -->" just before it
#    runs, in order, in one temporary folder per page (a later block may use
#    what an earlier one wrote), with TOOL_DIR first on PATH and HOME in that
#    folder, and exits 0 within LUMO_DOCS_BLOCK_SECONDS (default 120).
# Usage: docs_check.sh ROOT TOOL_DIR. Exits 1 naming every fault.
set -uo pipefail
root=$1
tool_dir=$(cd "$2" && pwd) || exit 1
limit=${LUMO_DOCS_BLOCK_SECONDS:-120}
faults=0 links=0 blocks=0
fault() { echo "docs: $*" >&2; faults=$((faults + 1)); }

pages=()
for page in "$root/README.md" "$root"/docs/*.md; do [ -f "$page" ] && pages+=("$page"); done
[ ${#pages[@]} -gt 0 ] || { echo "docs: no README.md or docs/*.md under $root" >&2; exit 1; }

for page in "${pages[@]}"; do
  name=${page#"$root"/}
  dir=$(dirname "$page")
  # Links outside code (fenced blocks, lines indented as code, code spans):
  # "](target)" and "](target "title")".
  while IFS=: read -r line target; do
    links=$((links + 1))
    case $target in
      *://* | mailto:* | '#'*) continue ;;
    esac
    path=${target%%#*}
    [ -e "$dir/$path" ] || fault "$name:$line: the link '$target' leads nowhere"
  done < <(awk '/^ *```/ { fenced = !fenced; next } !fenced && !/^    / { print NR ":" $0 }' "$page" |
           sed -E 's/`[^`]*`//g' |
           grep -oE '^[0-9]+:|\]\([^) ]+' | awk '/^[0-9]+:$/ { n = $0; next } { sub(/^\]\(/, ""); print n $0 }')

  # Marked blocks, in order, one folder for the page.
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumo-docs-XXXXXX")
  mkdir -p "$work/home"
  n=0
  while IFS= read -r start; do
    n=$((n + 1))
    blocks=$((blocks + 1))
    script="$work/.block-$n.sh"
    awk -v start="$start" 'NR > start && /^ *```/ { exit } NR > start { print }' "$page" > "$script"
    fence=$(sed -n "$start"p "$page")
    case $fence in
      '```sh' | '```bash' | '```shell' | '```console' | '```') ;;
      *) fault "$name:$start: a run mark that is not followed by a shell block"; continue ;;
    esac
    if ! (cd "$work" && HOME="$work/home" PATH="$tool_dir:$PATH" \
          timeout "$limit" bash -e -o pipefail "$script" > "$work/.block-$n.log" 2>&1 < /dev/null); then
      fault "$name:$start: a marked block failed (or ran past ${limit} s); its output:"
      tail -n 20 "$work/.block-$n.log" | sed 's/^/    /' >&2
    fi
  done < <(awk '/^<!-- run -->$/ { getline; print NR }' "$page")
  rm -rf "$work"
done

if [ "$faults" -gt 0 ]; then
  echo "docs: $faults fault(s) in ${#pages[@]} pages" >&2
  exit 1
fi
echo "docs: ${#pages[@]} pages, $links links checked, $blocks marked blocks ran"
