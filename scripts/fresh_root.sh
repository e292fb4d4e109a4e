#!/usr/bin/env bash
# The README's set-up on a freshly bootstrapped Debian 12 root, with the
# figures the README gives: apt's package counts and sizes for git and for
# each command's lists, the time of each step, the terminal lines, the disk.
# Run as root on a Debian machine with debootstrap (apt-get install
# debootstrap) and a reachable mirror.
#
#   bash scripts/fresh_root.sh ROOT [BRANCH] [--with-test]
#
# ROOT is a new folder for the root (it is left there, with /proc mounted,
# for a look around: umount ROOT/proc && rm -rf ROOT when done). BRANCH
# (default: the current one) is cloned from a bare copy of this repository
# inside the root, standing in for the project's address. --with-test also
# runs `bash test.sh` on a second fresh clone (minutes). LUMO_JOBS is passed
# on (default 4).
set -euo pipefail
root=$1
branch=${2:-$(git rev-parse --abbrev-ref HEAD)}
with_test=${3:-}
repo=$(git rev-parse --show-toplevel)
mirror=${LUMO_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "fresh_root.sh: run it as root (debootstrap and chroot need it)" >&2; exit 1; }
if [ ! -x "$root/usr/bin/apt-get" ]; then
  start=$SECONDS
  debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.debootstrap.log" 2>&1
  echo "debootstrap --variant=minbase bookworm: $((SECONDS - start)) s"
fi
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
rm -rf "$root/srv/lumo_eq.git"
git clone -q --bare --branch "$branch" "$repo" "$root/srv/lumo_eq.git"

cat > "$root/root/setup.sh" <<'TRIAL'
#!/bin/bash
set -u
cd /root
export DEBIAN_FRONTEND=noninteractive
figures() { grep -hE 'newly installed|^Need to get|^After this operation' "$@" | sed 's/^/    /'; }
lists() { sed -e 's/#.*//' "$@" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u; }
echo "on $(nproc) cores, LUMO_JOBS=$LUMO_JOBS, $(date -u '+%Y-%m-%d %H:%M UTC'); $(dpkg-query -W | wc -l) packages installed"
start=$SECONDS
{ apt-get update && apt-get install -y git; } > /root/apt-git.log 2>&1 || { tail /root/apt-git.log; exit 1; }
echo "apt-get update && apt-get install -y git: $((SECONDS - start)) s"; figures /root/apt-git.log
rm -rf lumo_eq && git clone -q /srv/lumo_eq.git lumo_eq && cd lumo_eq
build=$(lists deps/build-*.txt) tests=$(lists deps/test-*.txt)
echo "run.sh's lists (apt-get install --no-install-recommends, simulated):"
apt-get install --no-install-recommends --assume-no $build 2>&1 | figures -
echo "run.sh's and test.sh's lists together (test.sh's share is the difference):"
apt-get install --no-install-recommends --assume-no $build $tests 2>&1 | figures -
start=$SECONDS
bash run.sh > /root/run.txt 2>&1; status=$?
echo "bash run.sh: exit $status, $((SECONDS - start)) s, $(wc -l < /root/run.txt) lines"
sed 's/^/    /' /root/run.txt | grep -E 'Packages:|Built|wrote' || true
echo "disk: build/ $(du -sh build | cut -f1), apt's cache $(du -sh /var/cache/apt/archives | cut -f1)"
[ "${1:-}" = --with-test ] || exit "$status"
cd /root && rm -rf clone2 && git clone -q /srv/lumo_eq.git clone2 && cd clone2
start=$SECONDS
bash test.sh > /root/test.txt 2>&1; status=$?
echo "bash test.sh on a fresh clone: exit $status, $((SECONDS - start)) s, $(wc -l < /root/test.txt) lines:"
sed 's/^/    /' /root/test.txt
echo "disk: $(du -sh build build-* | tr '\t\n' ' '); apt's cache $(du -sh /var/cache/apt/archives | cut -f1)"
exit "$status"
TRIAL
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  TERM=dumb LUMO_JOBS="${LUMO_JOBS:-4}" bash /root/setup.sh $with_test
