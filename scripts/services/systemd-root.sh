#!/usr/bin/env bash
# The root file system the service tests boot systemd from: a minimal Debian
# 12 with systemd, dbus, polkit and two test users, made once by debootstrap
# from the machine's own Debian mirror and kept under /var/cache/marlune-test
# (building it takes about a minute). "start" prints MARLUNE_SYSTEMD_ROOT=DIR;
# the tests boot their own containers from it (read-only, with a volatile
# overlay) and stop them again. "stop" leaves the cache in place; "purge"
# removes it.
set -euo pipefail

cache=${MARLUNE_TEST_CACHE:-/var/cache/marlune-test}
# Bump when the contents below change, so that an older cached root is
# replaced instead of used.
version=3
root="$cache/systemd-root-$version"
die() { echo "systemd-root.sh: $*" >&2; exit 1; }

packages=systemd,systemd-sysv,dbus,polkitd,pkexec,libpam-systemd,procps,util-linux,passwd

mirror() {
  local src=/etc/apt/sources.list.d/debian.sources uri
  if [ -r "$src" ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' "$src")
  elif [ -r /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $3 ~ /^bookworm/ {print $2; exit}' /etc/apt/sources.list)
  fi
  [ -n "${uri:-}" ] || die "no Debian mirror found in the apt configuration"
  echo "$uri"
}

build() {
  local work="$root.work"
  rm -rf "$work"
  mkdir -p "$work"
  debootstrap --variant=minbase --include="$packages" bookworm "$work" "$(mirror)" \
    >"$cache/debootstrap.log" 2>&1 || die "debootstrap failed (see $cache/debootstrap.log)"
  # Two ordinary users: one the session service is granted to, one it is not.
  chroot "$work" useradd -m -u 4101 -s /bin/bash marlune-granted
  chroot "$work" useradd -m -u 4102 -s /bin/bash marlune-other
  # Boot only what the tests use: no consoles to log in on, no timers.
  chroot "$work" systemctl mask getty@.service console-getty.service \
    systemd-timesyncd.service apt-daily.timer apt-daily-upgrade.timer \
    e2scrub_all.timer fstrim.timer >/dev/null 2>&1 || true
  echo marlune-test >"$work/etc/hostname"
  # Where the tests bind the host's libraries, for the programs they run in
  # the container from the host's build folder.
  mkdir -p "$work/run/host-lib"
  apt-get clean -o RootDir="$work" >/dev/null 2>&1 || true
  rm -rf "$work/var/cache/apt/archives"/*.deb
  mv "$work" "$root"
}

start() {
  command -v debootstrap >/dev/null || die "debootstrap not found (scripts/setup installs it)"
  command -v systemd-nspawn >/dev/null || die "systemd-nspawn not found (scripts/setup installs systemd-container)"
  mkdir -p "$cache"
  exec 8>"$cache/.lock"
  flock 8
  if [ ! -x "$root/lib/systemd/systemd" ]; then
    # Older versions of the root are of no further use.
    find "$cache" -maxdepth 1 -name 'systemd-root-*' ! -name "systemd-root-$version" \
      -exec rm -rf {} + 2>/dev/null || true
    build
  fi
  echo "MARLUNE_SYSTEMD_ROOT=$root"
}

case "${1:-}" in
  start) start ;;
  stop) ;;
  purge) rm -rf "$cache"/systemd-root-* ;;
  *) die "usage: $0 start|stop|purge" ;;
esac
