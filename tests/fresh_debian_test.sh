#!/usr/bin/env bash
# The README's two commands on a fresh Debian 12: a minimal system
# (debootstrap's minbase) with nothing added but git and make, the
# committed HEAD of this repository cloned into /root, and there, as root,
# "make demo" and then "make test" with nothing typed before them. They
# have to install every package they need themselves (tools/install-deps)
# and pass. Uncommitted changes are not part of the run.
#
# Usage: fresh_debian_test.sh [SOURCE_DIR]   (as root; CI runs it)
#
# The bare system is made once and kept in SOURCE_DIR/build/fresh-debian
# (rm -rf that folder to make it anew), as are the packages that apt
# downloads; each run starts from a fresh copy of the bare system. The
# system gets this machine's apt sources and name servers. JOBS and CI, when
# set, reach the two commands. The output goes to the terminal and to
# build/fresh-debian/run.log; a system whose run failed is left in
# build/fresh-debian/root until the next run.
set -euo pipefail

sourceDir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cache=$sourceDir/build/fresh-debian
base=$cache/base
root=$cache/root
suite=bookworm

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root, to debootstrap, mount and chroot"
for tool in debootstrap chroot mount umount git; do
  command -v "$tool" >/dev/null || fail "needs $tool (apt-get install debootstrap git)"
done
commit=$(git -C "$sourceDir" rev-parse HEAD)

# mountsUnder DIR: the mount points under DIR, deepest first.
mountsUnder() {
  awk -v dir="$1/" 'index($2 "/", dir) == 1 { print $2 }' /proc/self/mounts | sort -r
}
# unmountAll: unmounts everything under the system's root, lazily when a
# process still holds it, and stops the script if anything stays mounted:
# removing the root folder then would remove the host's /dev.
unmountAll() {
  local point
  for point in $(mountsUnder "$root"); do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  [ -z "$(mountsUnder "$root")" ] || fail "still mounted under $root"
}
[ ! -d "$root" ] || { unmountAll && rm -rf --one-file-system "$root"; }

# --- the bare system, made once: debootstrap from this machine's Debian
# mirror (the first "debian" source apt has), with git and make.
start=$SECONDS
if [ ! -e "$base/.complete" ]; then
  mirror=$(grep -h -o -E 'https?://[^ ]+/debian/?( |$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 | tr -d ' ') || true
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "== debootstrap $suite (minbase, git, make) from $mirror"
  rm -rf --one-file-system "$base.new"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include=git,make "$suite" "$base.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 30 "$cache/debootstrap.log"; fail "debootstrap"; }
  touch "$base.new/.complete"
  mv "$base.new" "$base"
  echo "== bare system: $((SECONDS - start)) s"
fi

# --- a fresh copy, with the host's apt sources and name servers, the
# repository's committed HEAD in /root, and /proc, /sys and /dev.
cp -a "$base" "$root"
rm -f "$root/.complete" "$root/etc/apt/sources.list"
for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list.d/*.sources; do
  [ ! -f "$sources" ] || cp "$sources" "$root$sources"
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$sourceDir" "$root/root/fragladder"
git -C "$root/root/fragladder" fetch -q "$sourceDir" HEAD
git -C "$root/root/fragladder" checkout -q --detach FETCH_HEAD

trap unmountAll EXIT
# The system's root is a mount point of its own, as a real one is: the
# tests that make a mount namespace mark "/" private first. /sys comes
# whole, with the process cgroups that a test limits threads by.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
for tree in /sys /dev; do
  mount --rbind "$tree" "$root$tree"
  mount --make-rslave "$root$tree"
done
# The packages apt downloads, kept for the next run; installing them is
# still the system's own work.
mkdir -p "$cache/apt-archives/partial"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"

# inside COMMAND: runs COMMAND in the repository inside the system, as root
# in a login shell of an otherwise empty environment, and says how long it
# took.
inside() {
  local begin=$SECONDS
  echo "== $1"
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${JOBS:+JOBS="$JOBS"} ${CI:+CI="$CI"} \
    /bin/bash -lc "cd /root/fragladder && $1" ||
    fail "$1 failed in the fresh system (commit $commit)"
  echo "== $1: $((SECONDS - begin)) s"
}
{
  echo "== commit $commit in a fresh $suite"
  inside "make demo"
  inside "make test"
} 2>&1 | tee "$cache/run.log"
# Passed: the system goes (a failed one stays, to be looked into).
unmountAll
rm -rf --one-file-system "$root"
echo "fresh Debian: make demo and make test pass ($((SECONDS - start)) s in all)"
