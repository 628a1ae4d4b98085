#!/usr/bin/env bash
# Makes the guest of tests/vm/run.sh, once per package list and kernel: a
# Debian root from this machine's own apt sources (mmdebstrap) with this
# machine's Debian kernel's modules, as an ext4 disk image, and a stage-one
# initramfs (busybox) that loads virtio and ext4 and hands over to systemd.
# With arm64 the same for tests/vm/run-arm64.sh: an arm64 root (its package
# scripts run under qemu-user), Debian's arm64 kernel and static busybox
# fetched by apt, the root shell on the virtio console hvc0 (the PL011
# ttyAMA0 stays free to be logged). No initramfs-tools: under emulation it
# took most of the root's 13 minutes.
#   tests/vm/image.sh DIR [amd64|arm64]    prints the kernel, the initramfs and the image
# Exits 77 with "SKIPPED: reason" when the guest cannot be had (no kernel,
# no root, no apt source that answers).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Absolute: modprobe -d names the modules by absolute paths.
dir=$(realpath -m "${1:?usage: image.sh DIR [amd64|arm64]}")
arch=${2:-amd64}
skip() { echo "SKIPPED: $*"; exit 77; } # on stdout, for run.sh to say

# The guest's packages: systemd as PID 1, udev for the by-id links, kmod for
# modprobe. Everything else the bench uses is in the essential set.
packages=systemd-sysv,udev,kmod
# The modules the guest needs with all they depend on; the first ones are
# loaded by the initramfs to reach the root (and, on arm64, its shell).
stage_one=(virtio_pci virtio_blk crc32c_generic ext4)
later=(9pnet_virtio 9p xhci_pci ftdi_sio)
shell_tty=ttyS0
[ "$(id -u)" -eq 0 ] || skip "the guest's root (owners, device nodes) is made as root"
for tool in mmdebstrap mkfs.ext4 cpio depmod; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh vm)"
done

# The kernel, its modules below $modules_root, and the static busybox.
case "$arch" in
  amd64)
    # The newest Debian kernel with its modules (linux-image-amd64).
    kver=""
    for m in /lib/modules/*/modules.dep; do
      v=${m#/lib/modules/}; v=${v%/modules.dep}
      [ -r "/boot/vmlinuz-$v" ] && kver=$v
    done
    [ -n "$kver" ] || skip "no Debian kernel in /boot with its modules (scripts/setup.sh vm)"
    kernel=/boot/vmlinuz-$kver
    modules_root=""
    busybox=/bin/busybox
    dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' ||
      skip "no static busybox for the initramfs (busybox-static, scripts/setup.sh vm)"
    mmdebstrap_arch=()
    ;;
  arm64)
    # e2fsprogs: the tests of a shut-down ext4 volume run in the guest.
    packages+=,e2fsprogs
    stage_one+=(virtio_console)
    later+=(loop)
    shell_tty=hvc0
    arch-test arm64 >/dev/null 2>&1 ||
      skip "this machine cannot run arm64 programs (qemu-user-static with binfmt, scripts/setup.sh cross)"
    # Debian's arm64 kernel and static busybox, unpacked beside the image
    # (kept: fetched once per kernel version).
    kpackage=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
    [ -n "$kpackage" ] || skip "apt knows no linux-image-arm64:arm64 (dpkg --add-architecture arm64, scripts/setup.sh cross)"
    kver=${kpackage#linux-image-}; kver=${kver%:arm64}
    fetched=$dir/arm64-$kver
    if [ ! -s "$fetched/boot/vmlinuz-$kver" ] || [ ! -x "$fetched/bin/busybox" ]; then
      rm -rf "$dir"/arm64-* && mkdir -p "$fetched/debs"
      (cd "$fetched/debs" && apt-get download "$kpackage" busybox-static:arm64) >"$dir/fetch.log" 2>&1 ||
        skip "apt could not fetch $kpackage and busybox-static:arm64: $(tail -n 1 "$dir/fetch.log")"
      for deb in "$fetched"/debs/*.deb; do dpkg-deb -x "$deb" "$fetched"; done
      rm -rf "$fetched/debs"
      depmod -b "$fetched" "$kver"
    fi
    kernel=$fetched/boot/vmlinuz-$kver
    modules_root=$fetched
    busybox=$fetched/bin/busybox
    mmdebstrap_arch=(--architectures=arm64)
    ;;
  *) echo "usage: image.sh DIR [amd64|arm64]" >&2; exit 2 ;;
esac

# This machine's apt sources, as they are (the guest needs no network: apt
# fetches on this side).
sources=()
[ -f /etc/apt/sources.list ] && grep -q '^deb' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || skip "this machine has no apt sources for the guest's root"
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || skip "no VERSION_CODENAME in /etc/os-release"

key=$(cat "$0" "$here/init" "${sources[@]}" <(echo "$suite $kver $arch") | sha256sum | cut -c1-16)
image=$dir/guest-$key.img
initrd=$dir/initrd-$key.cpio.gz
if [ ! -s "$image" ] || [ ! -s "$initrd" ]; then
  mkdir -p "$dir"
  rm -rf "$dir"/guest-*.img "$dir"/initrd-*.cpio.gz "$dir/root" "$dir/stage1"
  echo "guest image: $suite $arch with $packages, kernel $kver (kept in $dir)" >&2
  if ! timeout 900 mmdebstrap --quiet --variant=apt "${mmdebstrap_arch[@]}" --include="$packages" "$suite" "$dir/root" "${sources[@]}" \
       >"$dir/mmdebstrap.log" 2>&1; then
    tail -n 5 "$dir/mmdebstrap.log" >&2
    rm -rf "$dir/root"
    skip "mmdebstrap could not make the guest's root from this machine's apt sources (above)"
  fi
  root=$dir/root

  # The modules, their dependencies in the order modprobe would load them.
  # (the paths as the guest sees them: below /lib/modules)
  dependsOf() { modprobe --show-depends ${modules_root:+-d "$modules_root"} -S "$kver" "$1" |
    sed -n "s|^insmod ${modules_root}\([^ ]*\).*|\1|p"; }
  : >"$dir/modules"
  for m in "${stage_one[@]}" "${later[@]}"; do
    dependsOf "$m" >>"$dir/modules"
  done
  mkdir -p "$root/lib/modules/$kver"
  while read -r ko; do
    install -D -m 0644 "$modules_root$ko" "$root$ko"
  done < <(awk '!seen[$0]++' "$dir/modules")
  cp "$modules_root/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kver/"
  depmod -b "$root" "$kver"

  # Stage one: busybox, the modules that reach the root, the init (the
  # generic crc32c: an emulated CPU may lack the instruction).
  s1=$dir/stage1
  mkdir -p "$s1/bin" "$s1/dev" "$s1/proc" "$s1/sys" "$s1/newroot"
  cp "$busybox" "$s1/bin/busybox"
  cp "$here/init" "$s1/init"
  chmod 755 "$s1/init"
  : >"$s1/modules"
  for m in "${stage_one[@]}"; do
    dependsOf "$m"
  done | awk '!seen[$0]++' | grep -v crc32c-intel | while read -r ko; do
    install -D -m 0644 "$modules_root$ko" "$s1$ko"
    echo "$ko" >>"$s1/modules"
  done
  (cd "$s1" && find . | cpio --quiet -o -H newc | gzip -1) >"$initrd.tmp"

  # The guest's own setup: the disk, the name, no network, a root shell on
  # ttyS0 (arm64: hvc0) for the bench's commands (no echo, no CR added), and
  # no timers or gettys that would only slow a boot (or take the PL011).
  echo '/dev/vda / ext4 rw 0 1' >"$root/etc/fstab"
  echo guest >"$root/etc/hostname"
  ln -sf /usr/share/zoneinfo/Etc/UTC "$root/etc/localtime"
  cat >"$root/etc/systemd/system/bench-shell.service" <<'EOF'
[Unit]
Description=Root shell on @TTY@ for tests/vm/run.sh
After=systemd-udevd.service

[Service]
ExecStart=/bin/sh -c 'stty -echo -onlcr; echo @READY; exec /bin/bash --norc --noprofile'
StandardInput=tty
StandardOutput=tty
StandardError=journal
TTYPath=/dev/@TTY@
Environment=DEBIAN_FRONTEND=noninteractive TERM=dumb SYSTEMD_COLORS=0 SYSTEMD_URLIFY=0 SYSTEMD_PAGER=
Restart=always

[Install]
WantedBy=multi-user.target
EOF
  sed -i "s/@TTY@/$shell_tty/g" "$root/etc/systemd/system/bench-shell.service"
  mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
  ln -sf /etc/systemd/system/bench-shell.service "$root/etc/systemd/system/multi-user.target.wants/"
  for unit in serial-getty@ttyS0.service serial-getty@hvc0.service serial-getty@ttyAMA0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
              e2scrub_all.timer fstrim.timer systemd-timesyncd.service; do
    ln -sf /dev/null "$root/etc/systemd/system/$unit"
  done
  rm -rf "$root/var/cache/apt/archives/"*.deb

  size=$(( $(du -sm "$root" | cut -f1) + 256 ))
  # The inode tables and the journal written now: a lazy init would go on in
  # the background of every boot (the image is booted with snapshot=on).
  mkfs.ext4 -q -F -L guest -E lazy_itable_init=0,lazy_journal_init=0 -d "$root" "$image.tmp" "${size}M" >/dev/null
  rm -rf "$root" "$s1"
  mv "$initrd.tmp" "$initrd"
  mv "$image.tmp" "$image"
fi
echo "$kernel $initrd $image"
