# Installs the Debian packages that the lists in deps/ name, when any is missing.
# Sourced by run.sh and test.sh. Lists: deps/build-*.txt for both commands,
# deps/test-*.txt for the test command only. One package a line; '#' starts a comment.
lumo_install_packages() {
  local lists=() kind pkgs missing=() p
  for kind in "$@"; do
    for f in deps/"$kind"-*.txt; do [ -f "$f" ] && lists+=("$f"); done
  done
  [ ${#lists[@]} -gt 0 ] || return 0
  pkgs=$(sed -e 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
