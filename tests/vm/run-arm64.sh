#!/usr/bin/env bash
# The logger on a board: boots a small Debian arm64 guest under
# qemu-system-aarch64 (-M virt, TCG; KVM on an arm64 machine), with the
# arm64 package installed in it, and runs tarvold against the board's UART
# (the PL011, guest ttyAMA0, driver amba-pl011), FTDI USB adapters on
# qemu-xhci (ftdi_sio, udev's by-id links, a real unplug over QMP) and a
# real systemd. The guest's shell is on the virtio console (hvc0), so the
# PL011 is free to be logged.
#   tests/vm/run-arm64.sh DEB [DIR [BUILD]]    DIR keeps the guest image (default build/vm-arm64);
#                                             BUILD, an arm64 build folder (build-arm64), adds its
#                                             end-to-end tests that qemu-user cannot run
# One boot (and one reboot): the install, tarvold /L with ttyAMA0, records
# on the PL011 byte for byte, F and SIGTERM, the unit for the kernel name
# and for a by-id name across a real unplug, an adapter plugged in after
# its unit started, the journal, the reboot; then, with BUILD, the tests of
# a shut-down ext4 volume, the exclusive open and the own terminal. Prints
# the accelerator, the boot time and the reconnect figure.
# Exits 77 with "SKIPPED: reason" where QEMU or the guest cannot be had.
# The guest's commands are written in single quotes: their $ are the guest's.
# shellcheck disable=SC2016
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(ls "${1:?usage: tests/vm/run-arm64.sh DEB [DIR [BUILD]]}")
dir=${2:-build/vm-arm64}
build=${3:-}
skip() { echo "SKIPPED: $*"; exit 77; }
# shellcheck source=tests/vm/lib.sh
. "$here/lib.sh"
command -v qemu-system-aarch64 >/dev/null || skip "no qemu-system-aarch64 (qemu-system-arm, scripts/setup.sh cross)"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "FAIL: $deb is not an arm64 package"; exit 1; }
status=0
guest_files=$("$here/image.sh" "$dir" arm64) || status=$?
[ "$status" -ne 77 ] || skip "no arm64 guest image: ${guest_files#SKIPPED: }"
[ "$status" -eq 0 ] || { echo "FAIL: tests/vm/image.sh ended with status $status"; exit 1; }
read -r kernel initrd image <<<"$guest_files"
version=$(dpkg-deb -f "$deb" Version)
if [ -n "$build" ]; then
  build=$(realpath "$build")
  [ -x "$build/tests/e2e_tests" ] || { echo "FAIL: no $build/tests/e2e_tests"; exit 1; }
fi

startWork # lib.sh: $work, the traps, $problems
echo 0 >"$work/guest_n"
qmp_n=0
boot_deadline=300

for name in con uart usbA usbB qmp; do
  mkfifo "$work/$name.in" "$work/$name.out"
  cat <>"$work/$name.out" >"$work/$name.log" &
  helpers+=($!)
done
exec {con_w}<>"$work/con.in" {uart_w}<>"$work/uart.in" {usbA_w}<>"$work/usbA.in" {usbB_w}<>"$work/usbB.in" \
  {qmp_w}<>"$work/qmp.in"

# KVM only on an arm64 machine that has it; else TCG with a code cache of
# 128 MiB (as the amd64 guest: the reboot stays as fast as the boot).
if [ "$(uname -m)" = aarch64 ] && [ -w /dev/kvm ]; then
  accel=(-accel kvm -cpu host -smp 2)
  accel_name=KVM
else
  accel=(-accel "tcg,tb-size=128" -cpu cortex-a72 -smp 2)
  accel_name="TCG (no KVM for arm64 on this $(uname -m) machine)"
fi
echo "accelerator: $accel_name"

mkdir "$work/share"
cp "$deb" "$work/share/"
build_share=()
# shellcheck disable=SC2054 # QEMU's commas
[ -z "$build" ] || build_share=(-fsdev "local,id=build,path=$build,security_model=none,readonly=on"
  -device virtio-9p-pci,fsdev=build,mount_tag=build)
boot_start=$(ms)
qemu-system-aarch64 -M virt "${accel[@]}" -m 1024 -nodefaults -no-user-config -display none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=hvc0 root=/dev/vda rw quiet loglevel=3 systemd.show_status=0" \
  -drive file="$image",format=raw,if=none,id=root,snapshot=on -device virtio-blk-pci,drive=root \
  -device virtio-serial-pci -chardev pipe,id=con,path="$work/con" -device virtconsole,chardev=con \
  -chardev pipe,id=uart,path="$work/uart" -serial chardev:uart \
  -device qemu-xhci,id=xhci \
  -chardev pipe,id=usbA,path="$work/usbA" -device usb-serial,id=usbA,bus=xhci.0,chardev=usbA,serial=TVA \
  -chardev pipe,id=usbB,path="$work/usbB" \
  -fsdev local,id=share,path="$work/share",security_model=none,readonly=on \
  -device virtio-9p-pci,fsdev=share,mount_tag=share "${build_share[@]}" \
  -chardev pipe,id=qmp,path="$work/qmp" -mon chardev=qmp,mode=control \
  </dev/null >"$work/qemu.err" 2>&1 &
qemu_pid=$!
await_ready 1
boot_ms=$(( $(ms) - boot_start ))
printf 'boot: %s, %d.%d s to the shell\n' "${accel_name%% *}" $((boot_ms / 1000)) $((boot_ms % 1000 / 100))
await_line "$work/qmp.log" QMP 10 || fail "no QMP greeting"
qmp qmp_capabilities

# 1. The install in the clean guest, without network.
guest 60 'modprobe 9pnet_virtio && mkdir -p /mnt/share && mount -t 9p -o trans=virtio,ro share /mnt/share && cp /mnt/share/*.deb /tmp/' >/dev/null ||
  fail "the .deb did not reach the guest"
said=$(guest 300 'apt-get install -y -q /tmp/*.deb') || fail "apt-get install ./$(basename "$deb") in the guest: $said"
said=$(guest 30 'dpkg --print-architecture; tarvold /V; id -nG tarvold; systemctl cat tarvold@.service | grep -c ^ExecStart=') ||
  fail "after the install: $said"
want="arm64
tarvold $version
tarvold dialout
1"
[ "$said" = "$want" ] || fail "after the install the guest says:
$said
not:
$want"
echo "1. installed in the arm64 guest: tarvold $version, its user in dialout, the unit"

# 2. The board's ports: the FTDI adapter's by-id link with its target, the
# adapter, the PL011; not the 8250's placeholders (no UART there), not the
# virtio console the shell runs on.
link_a=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TVA-if00-port0
link_b=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TVB-if00-port0
await_guest 60 "test -L $link_a" || fail "no $link_a: $(guest 10 'ls -l /dev/serial/by-id/ /dev/ttyUSB*')"
said=$(guest 10 'tarvold /L')
want="$link_a -> /dev/ttyUSB0
/dev/ttyUSB0
/dev/ttyAMA0"
[ "$said" = "$want" ] || problem "tarvold /L in the guest:
$said
not:
$want"
[ "$said" != "$want" ] || echo "2. tarvold /L lists the by-id link, ttyUSB0 and the PL011 ttyAMA0"

# 3. The PL011 byte for byte (lib.sh).
uart_byte_for_byte ttyAMA0 PL011

problems_before_4=${#problems[@]}
# 4. The unit: the kernel name (ttyAMA0), the by-id name of adapter A
# across a real unplug, the by-id name of adapter B, plugged in only after
# its unit started.
names="A=\$(systemd-escape ${link_a#/dev/}); B=\$(systemd-escape ${link_b#/dev/}); LA=/var/log/tarvold/\$A; LB=/var/log/tarvold/\$B; LS=/var/log/tarvold/ttyAMA0"
guest 10 "$names" >/dev/null
said=$(guest 60 'systemctl enable --now tarvold@ttyAMA0 "tarvold@$A" "tarvold@$B"') || fail "systemctl enable --now: $said"
send_until "$uart_w" '"$LS"/*.txt' 1 ||
  fail "tarvold@ttyAMA0 logged nothing: $(guest 10 'systemctl status --no-pager tarvold@ttyAMA0')"
send_until "$usbA_w" '"$LA"/*.txt' 1 ||
  fail "tarvold@$link_a logged nothing: $(guest 10 'systemctl status --no-pager "tarvold@$A"')"
said=$(guest 10 'journalctl -q -u "tarvold@$B"') || true
grep -q "Waiting for $link_b: CreateFile failed with error 2: " <<<"$said" ||
  problem "the journal of tarvold@$link_b does not say what it waits for: $said"
pid_a=$(guest 10 'systemctl show -P MainPID "tarvold@$A"')
qmp device_del '{"id": "usbA"}'
await_line "$work/qmp.log" '"DEVICE_DELETED".*"usbA"' 10 || fail "QEMU did not unplug usbA"
await_guest 30 '! test -e '"$link_a"' && grep -q "port lost" "$LA"/*.txt' ||
  fail "no port lost in the log of tarvold@$link_a: $(guest 10 'cat "$LA"/*.txt | tail -n 5')"
qmp device_add '{"driver": "usb-serial", "id": "usbB", "bus": "xhci.0", "chardev": "usbB", "serial": "TVB"}'
await_guest 30 "test -L $link_b" || fail "no $link_b after device_add"
send_until "$usbB_w" '"$LB"/*.txt' 1 ||
  problem "tarvold@$link_b, plugged in after its start, logged nothing: $(guest 10 'systemctl status --no-pager "tarvold@$B"')"
records_a=$(guest 10 'cat "$LA"/*.txt | grep -c CPS')
plug_ms=$(ms)
qmp device_add '{"driver": "usb-serial", "id": "usbA", "bus": "xhci.0", "chardev": "usbA", "serial": "TVA"}'
send_until "$usbA_w" '"$LA"/*.txt' $((records_a + 1)) ||
  problem "tarvold@$link_a logged nothing after the adapter came back: $(guest 10 'systemctl status --no-pager "tarvold@$A"; ls -l /dev/serial/by-id/')"
reconnect_ms=$(( $(ms) - plug_ms ))
said=$(guest 10 'readlink -f '"$link_a"'; grep -c -e "port lost" -e "port back" "$LA"/*.txt; systemctl show -p MainPID -p NRestarts "tarvold@$A" | sort')
want="/dev/ttyUSB1
2
MainPID=$pid_a
NRestarts=0"
[ "$said" = "$want" ] || problem "across the unplug of A (its link, its port lost and back lines, MainPID and NRestarts):
$said
not:
$want"
said=$(guest 10 'journalctl -q -u "tarvold@$A"')
{ grep -q ', port lost: ' <<<"$said" && grep -q ', port back' <<<"$said"; } ||
  problem "the journal of tarvold@$link_a lacks port lost / port back: $said"
[ ${#problems[@]} -eq "$problems_before_4" ] || echo "4. the unit: FAILED (above)"
[ ${#problems[@]} -ne "$problems_before_4" ] || echo "4. the unit: ttyAMA0 and the by-id names log; a real unplug and re-plug of A (now ttyUSB1): one process, port lost and back in the file and the journal; B plugged in after its start is logged"

# 5. A reboot with the units enabled: ttyAMA0's instance comes back and logs.
printf 'systemctl reboot\n' >&"$con_w"
reboot_start=$(ms)
await_ready 2
reboot_ms=$(( $(ms) - reboot_start ))
guest 10 "$names" >/dev/null
await_guest 60 'systemctl is-active tarvold@ttyAMA0' || fail "tarvold@ttyAMA0 did not come back after the reboot"
records=$(guest 10 'cat "$LS"/*.txt | grep -c CPS')
send_until "$uart_w" '"$LS"/*.txt' $((records + 1)) || fail "tarvold@ttyAMA0 logs nothing after the reboot"
printf '5. reboot (%d.%d s): tarvold@ttyAMA0 back and logging\n' $((reboot_ms / 1000)) $((reboot_ms % 1000 / 100))

# 6. The end-to-end tests that qemu-user cannot run (it passes no
# EXT4_IOC_SHUTDOWN or TIOCGEXCL on and shows no controlling terminal in
# /proc/self/stat), on the guest's real kernel: none may skip.
if [ -n "$build" ]; then
  guest 30 "modprobe loop; mkdir -p '$build' && mount -t 9p -o trans=virtio,ro build '$build'" >/dev/null ||
    fail "the build folder did not reach the guest"
  filter='Logger.DeadVolumeMountedAgainGetsTheNewLines:Logger.PowerCutLosesAtMostTheLastTenSeconds:Logger.EveryWayOutGivesTheExclusiveOpenBack:Logger.OwnTerminalIsRefusedAsAPort:Logger.CrashLeavesTheTerminalAndThePortAsFound:Reconnect.PortLostAndBackAreOnTheDiskAtOnce'
  said=$(guest 600 "cd /tmp && '$build/tests/e2e_tests' --gtest_filter='$filter' 2>&1 | tail -n 40") ||
    problem "the end-to-end tests in the guest:
$said"
  if grep -q SKIPPED <<<"$said" || ! grep -q '\[  PASSED  \] 6 tests' <<<"$said"; then
    problem "the end-to-end tests in the guest passed not all six, unskipped:
$said"
  else
    echo "6. on the guest's kernel: the shut-down ext4 volume, the exclusive open, the own terminal and a crash's clean-up (6 tests) pass"
  fi
fi

printf '%-52s %-8s %s\n' "reconnect: USB device_add to record logged (ms)" tarvold "$reconnect_ms"
if [ ${#problems[@]} -gt 0 ]; then
  echo "FAIL: ${#problems[@]} checks failed:"
  for p in "${problems[@]}"; do echo "  ${p%%$'\n'*}"; done
  exit 1
fi
total_ms=$(( $(ms) - ${started/./} / 1000 ))
printf 'arm64 vm bench passed: %s, %d s in all\n' "${accel_name%% *}" $((total_ms / 1000))
