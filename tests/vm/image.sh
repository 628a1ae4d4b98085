#!/usr/bin/env bash
# Makes the guest of tests/vm/run.sh, once per package list and kernel: a
# Debian root from this machine's own apt sources (mmdebstrap) with this
# machine's Debian kernel's modules, as an ext4 disk image, and a stage-one
# initramfs (busybox) that loads virtio and ext4 and hands over to systemd.
#   tests/vm/image.sh DIR    prints the kernel, the initramfs and the image
# Exits 77 with "SKIPPED: reason" when the guest cannot be had (no kernel,
# no root, no apt source that answers).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: image.sh DIR}
skip() { echo "SKIPPED: $*"; exit 77; } # on stdout, for run.sh to say

# The guest's packages: systemd as PID 1, udev for the by-id links, kmod for
# modprobe. Everything else the bench uses is in the essential set.
packages=systemd-sysv,udev,kmod
# The modules the guest needs with all they depend on; the first four are
# loaded by the initramfs to reach the root.
stage_one=(virtio_pci virtio_blk crc32c_generic ext4)
later=(9pnet_virtio 9p xhci_pci ftdi_sio)

# The newest Debian kernel with its modules (linux-image-amd64).
kver=""
for m in /lib/modules/*/modules.dep; do
  v=${m#/lib/modules/}; v=${v%/modules.dep}
  [ -r "/boot/vmlinuz-$v" ] && kver=$v
done
[ -n "$kver" ] || skip "no Debian kernel in /boot with its modules (scripts/setup.sh vm)"
[ "$(id -u)" -eq 0 ] || skip "the guest's root (owners, device nodes) is made as root"
for tool in mmdebstrap mkfs.ext4 cpio depmod; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh vm)"
done
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' ||
  skip "no static busybox for the initramfs (busybox-static, scripts/setup.sh vm)"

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

key=$(cat "$0" "$here/init" "${sources[@]}" <(echo "$suite $kver") | sha256sum | cut -c1-16)
image=$dir/guest-$key.img
initrd=$dir/initrd-$key.cpio.gz
if [ ! -s "$image" ] || [ ! -s "$initrd" ]; then
  mkdir -p "$dir"
  rm -rf "$dir"/guest-*.img "$dir"/initrd-*.cpio.gz "$dir/root" "$dir/stage1"
  echo "guest image: $suite with $packages, kernel $kver (about 20 s, kept in $dir)" >&2
  if ! timeout 600 mmdebstrap --quiet --variant=apt --include="$packages" "$suite" "$dir/root" "${sources[@]}" \
       >"$dir/mmdebstrap.log" 2>&1; then
    tail -n 5 "$dir/mmdebstrap.log" >&2
    rm -rf "$dir/root"
    skip "mmdebstrap could not make the guest's root from this machine's apt sources (above)"
  fi
  root=$dir/root

  # The modules, their dependencies in the order modprobe would load them.
  : >"$dir/modules"
  for m in "${stage_one[@]}" "${later[@]}"; do
    modprobe --show-depends -S "$kver" "$m" | sed -n 's/^insmod \([^ ]*\).*/\1/p' >>"$dir/modules"
  done
  mkdir -p "$root/lib/modules/$kver"
  while read -r ko; do
    install -D -m 0644 "$ko" "$root$ko"
  done < <(awk '!seen[$0]++' "$dir/modules")
  cp /lib/modules/"$kver"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kver/"
  depmod -b "$root" "$kver"

  # Stage one: busybox, the modules that reach the root, the init (the
  # generic crc32c: an emulated CPU may lack the instruction).
  s1=$dir/stage1
  mkdir -p "$s1/bin" "$s1/dev" "$s1/proc" "$s1/sys" "$s1/newroot"
  cp /bin/busybox "$s1/bin/busybox"
  cp "$here/init" "$s1/init"
  chmod 755 "$s1/init"
  : >"$s1/modules"
  for m in "${stage_one[@]}"; do
    modprobe --show-depends -S "$kver" "$m" | sed -n 's/^insmod \([^ ]*\).*/\1/p'
  done | awk '!seen[$0]++' | grep -v crc32c-intel | while read -r ko; do
    install -D -m 0644 "$ko" "$s1$ko"
    echo "$ko" >>"$s1/modules"
  done
  (cd "$s1" && find . | cpio --quiet -o -H newc | gzip -1) >"$initrd.tmp"

  # The guest's own setup: the disk, the name, no network, a root shell on
  # ttyS0 for the bench's commands (no echo, no CR added), and no timers or
  # gettys that would only slow a boot.
  echo '/dev/vda / ext4 rw 0 1' >"$root/etc/fstab"
  echo guest >"$root/etc/hostname"
  ln -sf /usr/share/zoneinfo/Etc/UTC "$root/etc/localtime"
  cat >"$root/etc/systemd/system/bench-shell.service" <<'EOF'
[Unit]
Description=Root shell on ttyS0 for tests/vm/run.sh
After=systemd-udevd.service

[Service]
ExecStart=/bin/sh -c 'stty -echo -onlcr; echo @READY; exec /bin/bash --norc --noprofile'
StandardInput=tty
StandardOutput=tty
StandardError=journal
TTYPath=/dev/ttyS0
Environment=DEBIAN_FRONTEND=noninteractive TERM=dumb SYSTEMD_COLORS=0 SYSTEMD_URLIFY=0 SYSTEMD_PAGER=
Restart=always

[Install]
WantedBy=multi-user.target
EOF
  mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
  ln -sf /etc/systemd/system/bench-shell.service "$root/etc/systemd/system/multi-user.target.wants/"
  for unit in serial-getty@ttyS0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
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
echo "/boot/vmlinuz-$kver $initrd $image"
