#!/usr/bin/env bash
# Installs the Debian package in a clean Debian 12 root and runs the demo
# there: what a user gets from `apt install ./zemloclient_*.deb` on a fresh
# machine. Not part of CI: it downloads a whole minimal system (about 300 MB,
# several minutes). Needs root, debootstrap and a Debian mirror.
#   scripts/debian12-install-check.sh [package]   (default: builds one)
#   MIRROR=http://deb.debian.org/debian   KEEP_ROOT=1 keeps the root
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap: apt-get install debootstrap" >&2; exit 1; }
deb=${1:-$(scripts/package.sh | tail -1)}
mirror=${MIRROR:-http://deb.debian.org/debian}

root=$(mktemp -d /var/tmp/zemlo-debian12-XXXXXX)
cleanup() {
  for m in proc dev/pts dev sys; do umount "$root/$m" 2>/dev/null || true; done
  if [ -z "${KEEP_ROOT:-}" ]; then rm -rf "$root"; else echo "root kept in $root"; fi
}
trap cleanup EXIT

start=$(date +%s)
echo "debootstrap bookworm into $root ..."
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 30 "$root.debootstrap.log"; exit 1; }
rm -f "$root.debootstrap.log"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t sysfs sys "$root/sys"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
cp "$deb" samples/sample.zres "$root/tmp/"

chroot "$root" /bin/bash -euo pipefail -c "
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends ./tmp/$(basename "$deb") >/dev/null
  echo '--- installed:'
  ls -l /usr/bin/zemloclient
  dpkg -L zemloclient | grep -E '^/usr/(bin|share/man|share/bash-completion)/'
  echo '--- the demo: summary and HTML report of the sample'
  cd /tmp
  zemloclient summary sample.zres | head -n 12
  zemloclient html sample.zres sample-report
  test -f sample-report/index.html && test -f sample-report/js/data.js
  zemloclient --version >/dev/null || true
  echo '--- removing the package leaves nothing behind'
  apt-get remove -y -qq zemloclient >/dev/null
  ! test -e /usr/lib/zemloclient
"
echo "clean Debian 12 install check passed in $(( $(date +%s) - start )) s"
