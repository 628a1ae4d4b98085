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
#   scripts/setup.sh cross    the build packages, the arm64 and armhf cross tool chains with their
#                             GoogleTest, zlib and libfaketime (multiarch), qemu-user with binfmt
#                             enabled (the tests start the target's programs), and for the arm64
#                             guest qemu-system-arm with the firmware-free virt machine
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
  cross) packages+=(crossbuild-essential-arm64 crossbuild-essential-armhf qemu-user-static binfmt-support arch-test
            qemu-system-arm mmdebstrap e2fsprogs busybox-static cpio kmod)
    for arch in arm64 armhf; do
      packages+=("libgtest-dev:$arch" "zlib1g-dev:$arch" "libfaketime:$arch" "libstdc++6:$arch")
    done ;;
  *) echo "usage: scripts/setup.sh [build|test|package|bench|vm|cross]" >&2; exit 2 ;;
esac
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

# The cross tests start the target's programs: binfmt_misc hands them to
# qemu-user. A container may have it unmounted; a failure here leaves the
# cross stages to say SKIPPED.
enableBinfmt() {
  [ -f /proc/sys/fs/binfmt_misc/status ] ||
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || return 0
  for emulator in qemu-aarch64 qemu-arm; do
    [ -f "/proc/sys/fs/binfmt_misc/$emulator" ] || $sudo update-binfmts --enable "$emulator" 2>/dev/null || true
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${1:-}" = cross ]; then
  # The target's libraries come by multiarch, from the same apt sources.
  foreign=$(dpkg --print-foreign-architectures)
  for arch in arm64 armhf; do
    grep -qx "$arch" <<<"$foreign" || { $sudo dpkg --add-architecture "$arch"; missing+=(update); }
  done
fi
if [ ${#missing[@]} -eq 0 ]; then
  [ "${1:-}" != cross ] || enableBinfmt
  exit 0
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | grep -vx update)

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}" </dev/null
[ "${1:-}" != cross ] || enableBinfmt
