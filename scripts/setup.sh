#!/usr/bin/env bash
# Installs the Debian packages a build or a test run needs, only those missing.
#   scripts/setup.sh build    compiler, CMake, GoogleTest, zlib
#   scripts/setup.sh test     the above, libfaketime, clang, python3, the Windows tool chain (and its zlib) with wine
#                             and Xvfb, gnuplot, systemd-analyze, shellcheck, lintian and
#                             hardening-check (devscripts), wrestool (icoutils), mkfs.ext4
#                             and losetup for the dead-volume tests (e2fsprogs, mount), the
#                             collection recipes' servers (rsyslog, rsyslog-relp,
#                             prometheus-node-exporter) with curl and ss (iproute2)
#   scripts/setup.sh package  the build packages and the Windows tool chain (scripts/package.sh)
#   scripts/setup.sh bench    the build packages, tio, valgrind, strace and git
#   scripts/setup.sh vm       the build packages and what tests/vm/ boots a guest with: QEMU,
#                             Debian's kernel, mmdebstrap, mkfs.ext4, a static busybox, cpio, kmod
set -euo pipefail

# dpkg-dev: dpkg-buildflags and dpkg-shlibdeps for scripts/package.sh;
# zlib1g-dev: tarvold-export reads gzip'd logs (libz-mingw-w64-dev on Windows);
# groff-base: the Windows zip carries the man pages as text.
packages=(g++ cmake make libgtest-dev dpkg-dev zlib1g-dev groff-base)
case "${1:-build}" in
  build) ;;
  test) packages+=(faketime clang g++-mingw-w64-x86-64 libz-mingw-w64-dev python3 python3-pandas wine wine64 xvfb xdotool gnuplot-nox systemd shellcheck
          lintian devscripts icoutils e2fsprogs mount rsyslog rsyslog-relp prometheus-node-exporter curl iproute2
          influxdb) ;;
  package) packages+=(g++-mingw-w64-x86-64 libz-mingw-w64-dev) ;;
  bench) packages+=(tio valgrind strace git) ;;
  vm) packages+=(qemu-system-x86 linux-image-amd64 mmdebstrap e2fsprogs busybox-static cpio kmod) ;;
  *) echo "usage: scripts/setup.sh [build|test|package|bench|vm]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}" </dev/null
