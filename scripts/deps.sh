# Installs the Debian packages that the lists in deps/ name, when any is missing.
# Sourced by run.sh, test.sh and the scripts in scripts/. `lumo_install_packages
# KIND...` takes the lists deps/KIND-*.txt: `build` (what the library and
# lumo-eq need: run.sh), `test` (what the suites and the test stages add:
# test.sh), `bench` (the benchmarks). One package a line; '#' starts a comment.
# apt's own output goes to a log of its own per set of lists, so that one
# command's log never replaces another's (build/logs/apt-build.log for run.sh,
# apt-build-test.log for test.sh; LUMO_APT_LOG names another); the terminal
# gets one line before and one after, and the log's tail on failure.
lumo_install_packages() {
  local lists=() kind f pkgs missing=() p
  for kind in "$@"; do
    for f in deps/"$kind"-*.txt; do [ -f "$f" ] && lists+=("$f"); done
  done
  [ ${#lists[@]} -gt 0 ] || return 0
  pkgs=$(sed -e 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  local named="deps/$1-*.txt"
  [ $# -eq 1 ] || named="deps/{$(IFS=,; echo "$*")}-*.txt"
  if [ ${#missing[@]} -eq 0 ]; then
    echo "Packages: all $(echo "$pkgs" | wc -l) of $named are installed" >&2
    return 0
  fi
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    # sudo only where it works: without a password, or with one asked for
    # on the terminal before apt runs. Anything else is for root to do.
    if command -v sudo > /dev/null && { sudo -n true 2> /dev/null || { [ -t 0 ] && sudo -v; }; }; then
      as_root=(sudo)
    else
      echo "Packages: ${#missing[@]} of $named are missing (${missing[*]}); installing them needs root: run this command as root" >&2
      return 1
    fi
  fi
  local log=${LUMO_APT_LOG:-build/logs/apt-$(IFS=-; echo "$*").log} start=$SECONDS
  mkdir -p "$(dirname "$log")"
  echo "Packages: installing ${#missing[@]} of $named with their dependencies (${missing[*]}); apt's output goes to $log" >&2
  if ! { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update &&
         "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "Packages: apt-get failed (the whole output is in $log)" >&2
    return 1
  fi
  # apt's own summary: "N upgraded, M newly installed, ..." and the disk space.
  local count size
  count=$(sed -n 's/^[0-9]* upgraded, \([0-9]*\) newly installed.*/\1/p' "$log" | tail -n 1)
  size=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used.*/\1/p' "$log" | tail -n 1)
  echo "Packages: installed ${count:-?} packages, ${size:+$size of disk, }in $(lumo_duration $((SECONDS - start)))" >&2
}

# lumo_duration SECONDS: "42 s", "3 min 5 s".
lumo_duration() {
  if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}
