#!/usr/bin/env bash
# The logger where users run it: boots a small Debian guest under QEMU, with
# the package installed in it, and runs tarvold against the kernel's serial
# drivers: the 16550 (8250 driver, guest ttyS1), FTDI USB adapters (ftdi_sio,
# udev's /dev/serial/by-id/ links, unplugged and plugged in again over QMP)
# and a real systemd.
#   tests/vm/run.sh DEB [DIR]    DIR keeps the guest image (default build/vm)
# One boot (and one reboot): the install, tarvold /L, records on the 16550
# byte for byte, F and SIGTERM, the unit for the kernel name and for by-id
# names across a real unplug, an adapter plugged in after its unit started,
# the reboot. Prints the accelerator, the boot time and the reconnect figure.
# Exits 77 with "SKIPPED: reason" where QEMU or the guest cannot be had.
# The guest's commands are written in single quotes: their $ are the guest's.
# shellcheck disable=SC2016
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(ls "${1:?usage: tests/vm/run.sh DEB [DIR]}")
dir=${2:-build/vm}
skip() { echo "SKIPPED: $*"; exit 77; }
# shellcheck source=tests/vm/lib.sh
. "$here/lib.sh"
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (qemu-system-x86, scripts/setup.sh vm)"
status=0
guest_files=$("$here/image.sh" "$dir") || status=$?
[ "$status" -ne 77 ] || skip "no guest image: ${guest_files#SKIPPED: }"
[ "$status" -eq 0 ] || { echo "FAIL: tests/vm/image.sh ended with status $status"; exit 1; }
read -r kernel initrd image <<<"$guest_files"
version=$(dpkg-deb -f "$deb" Version)

startWork # lib.sh: $work, the traps, $problems

# Every guest line is a pipe pair (QEMU holds both ends): NAME.in is written
# here, NAME.out is copied into NAME.log as it comes.
for name in con uart usbA usbB qmp probe; do
  mkfifo "$work/$name.in" "$work/$name.out"
  cat <>"$work/$name.out" >"$work/$name.log" &
  helpers+=($!)
done
exec {con_w}<>"$work/con.in" {uart_w}<>"$work/uart.in" {usbA_w}<>"$work/usbA.in" {usbB_w}<>"$work/usbB.in" \
  {qmp_w}<>"$work/qmp.in"

# The accelerator: KVM only where it boots the stock kernel to its
# initramfs within 5 s; else plain emulation.
# TCG with a code cache of 128 MiB, not the 1 GiB default: with the large
# one the guest's reboot sat 10 to 60 s before its kernel started (the
# cache of the first boot's code is thrown away page by page), with this
# one it takes as long as the first boot.
accel=(-accel "tcg,tb-size=128" -smp 2)
accel_name=TCG
if [ -w /dev/kvm ]; then
  probe_start=$(ms)
  qemu-system-x86_64 -accel kvm -cpu host -smp 2 -m 256 -nodefaults -no-user-config -display none \
    -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 quiet tarvold.probe" \
    -chardev pipe,id=probe,path="$work/probe" -serial chardev:probe </dev/null >"$work/probe.qemu" 2>&1 &
  qemu_pid=$!
  if await_line "$work/probe.log" TARVOLD-PROBE-OK 5; then
    accel=(-accel kvm -cpu host -smp 2)
    accel_name="KVM (probe boot $(( $(ms) - probe_start )) ms)"
  else
    accel_name="TCG (KVM: the probe boot did not reach the initramfs in 5 s)"
  fi
  kill "$qemu_pid" 2>/dev/null || true
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=""
else
  accel_name="TCG (no /dev/kvm to use)"
fi
echo "accelerator: $accel_name"

mkdir "$work/share"
cp "$deb" "$work/share/"
boot_start=$(ms)
qemu-system-x86_64 "${accel[@]}" -m 768 -nodefaults -no-user-config -display none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 root=/dev/vda rw quiet loglevel=3 systemd.show_status=0 8250.nr_uarts=4" \
  -drive file="$image",format=raw,if=virtio,snapshot=on \
  -chardev pipe,id=con,path="$work/con" -serial chardev:con \
  -chardev pipe,id=uart,path="$work/uart" -serial chardev:uart \
  -device qemu-xhci,id=xhci \
  -chardev pipe,id=usbA,path="$work/usbA" -device usb-serial,id=usbA,bus=xhci.0,chardev=usbA,serial=TVA \
  -chardev pipe,id=usbB,path="$work/usbB" \
  -fsdev local,id=share,path="$work/share",security_model=none,readonly=on \
  -device virtio-9p-pci,fsdev=share,mount_tag=share \
  -chardev pipe,id=qmp,path="$work/qmp" -mon chardev=qmp,mode=control \
  </dev/null >"$work/qemu.err" 2>&1 &
qemu_pid=$!

# The guest's commands, QMP and the boot: tests/vm/lib.sh.
echo 0 >"$work/guest_n"
qmp_n=0
boot_deadline=240
await_ready 1
boot_ms=$(( $(ms) - boot_start ))
printf 'boot: %s, %d.%d s to the shell\n' "${accel_name%% *}" $((boot_ms / 1000)) $((boot_ms % 1000 / 100))
await_line "$work/qmp.log" QMP 10 || fail "no QMP greeting"
qmp qmp_capabilities

# 1. The install in the clean guest, without network.
guest 30 'modprobe 9pnet_virtio && mkdir -p /mnt/share && mount -t 9p -o trans=virtio,ro share /mnt/share && cp /mnt/share/*.deb /tmp/' >/dev/null ||
  fail "the .deb did not reach the guest"
said=$(guest 180 'apt-get install -y -q /tmp/*.deb') || fail "apt-get install ./$(basename "$deb") in the guest: $said"
said=$(guest 30 'tarvold /V; id -nG tarvold; systemctl cat tarvold@.service | grep -c ^ExecStart=; ls /usr/share/man/man1/ | grep tarvold | LC_ALL=C sort') ||
  fail "after the install: $said"
want="tarvold $version
tarvold dialout
1
$(dpkg-deb -c "$deb" | sed -n 's|.*/man1/\(tarvold[^/]*\)$|\1|p' | LC_ALL=C sort)"
[ "$said" = "$want" ] || fail "after the install the guest says:
$said
not:
$want"
echo "1. installed in the guest: tarvold $version, its user in dialout, the unit, the man pages"

# 2. The real ports: the FTDI adapter's by-id link with its target, the
# adapter, the two 16550s; not ttyS2 and ttyS3, which have no UART.
link_a=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TVA-if00-port0
link_b=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_TVB-if00-port0
await_guest 30 "test -L $link_a" || fail "no $link_a: $(guest 10 'ls -l /dev/serial/by-id/ /dev/ttyUSB*')"
said=$(guest 10 'tarvold /L')
want="$link_a -> /dev/ttyUSB0
/dev/ttyUSB0
/dev/ttyS0 (COM1)
/dev/ttyS1 (COM2)"
[ "$said" = "$want" ] || fail "tarvold /L in the guest:
$said
not:
$want"
echo "2. tarvold /L lists the by-id link, ttyUSB0, ttyS0 (COM1), ttyS1 (COM2)"

# 3. The 16550 byte for byte (lib.sh).
uart_byte_for_byte ttyS1 16550

problems_before_4=${#problems[@]}
# 4. The unit for real: the kernel name (ttyS1), the by-id name of adapter
# A (a drop-in made by systemctl edit, as the README has it, adds a welcome
# text and UTC stamps), the by-id name of adapter B, which is plugged in
# only after its unit started.
# The instances' names and folders, as shell variables of the guest.
names="A=\$(systemd-escape ${link_a#/dev/}); B=\$(systemd-escape ${link_b#/dev/}); LA=/var/log/tarvold/\$A; LB=/var/log/tarvold/\$B; LS=/var/log/tarvold/ttyS1"
guest 10 "$names" >/dev/null
# The editor systemctl edit runs (on the guest's console, a terminal) puts
# the drop-in into the file it is given. (set +H: no history expansion of
# the script's "#!".)
said=$(guest 20 'set +H; printf "[Service]\nExecStart=\nExecStart=/usr/bin/tarvold /R /D /dev/%%I /W HELLO-USB /T utc\n" >/root/drop-in && printf "#!/bin/sh\ncp /root/drop-in \"\$1\"\n" >/root/editor && chmod +x /root/editor && SYSTEMD_EDITOR=/root/editor systemctl edit "tarvold@$A"') ||
  fail "systemctl edit tarvold@$link_a: $said"
said=$(guest 10 'systemctl cat "tarvold@$A" | grep "^ExecStart="')
[ "$said" = "ExecStart=/usr/bin/tarvold /R /D /dev/%I
ExecStart=
ExecStart=/usr/bin/tarvold /R /D /dev/%I /W HELLO-USB /T utc" ] || fail "after systemctl edit tarvold@$link_a: $said"
said=$(guest 30 'systemctl enable --now tarvold@ttyS1 "tarvold@$A" "tarvold@$B"') || fail "systemctl enable --now: $said"
await_line "$work/usbA.log" HELLO-USB 20 || fail "no welcome text from tarvold@$link_a: $(guest 10 'systemctl status --no-pager "tarvold@$A"')"
send_until "$uart_w" '"$LS"/*.txt' 1 ||
  fail "tarvold@ttyS1 logged nothing: $(guest 10 'systemctl status --no-pager tarvold@ttyS1')"
send_until "$usbA_w" '"$LA"/*.txt' 1 ||
  fail "tarvold@$link_a logged nothing: $(guest 10 'systemctl status --no-pager "tarvold@$A"')"
said=$(guest 10 'stat -c "%a %U %G %n" "$LS" "$LS"/*.txt "$LA" "$LA"/*.txt | sed "s|/var/log/tarvold/||"')
echo "$said" | awk '$1 != ($4 ~ /\.txt$/ ? "640" : "750") || $2 != "tarvold" || $3 != "adm" { bad = 1 } END { exit bad }' ||
  fail "the instances' folders and files: $said"
# The waiting instance: running, and both systemctl status and the journal
# say what it waits for.
said=$(guest 10 'systemctl status -l --no-pager "tarvold@$B"') || true
grep -q 'Active: active (running)' <<<"$said" || fail "tarvold@$link_b (absent) is not running: $said"
grep -q "Waiting for $link_b: CreateFile failed with error 2: " <<<"$said" ||
  problem "systemctl status tarvold@$link_b does not say what it waits for: $said"
said=$(guest 10 'journalctl -q -u "tarvold@$B"') || true
grep -q "Waiting for $link_b: CreateFile failed with error 2: " <<<"$said" ||
  problem "the journal of tarvold@$link_b does not say what it waits for: $said"
# A's drop-in is in force: its lines are stamped in UTC, ISO 8601.
guest 10 'grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z,   23, CPS, " "$LA"/*.txt' >/dev/null ||
  problem "tarvold@$link_a does not stamp in UTC after systemctl edit: $(guest 10 'tail -n 2 "$LA"/*.txt')"
pid_a=$(guest 10 'systemctl show -P MainPID "tarvold@$A"')

# The real unplug of A, then B plugged in (it takes ttyUSB0), then A again:
# its link now points at ttyUSB1.
qmp device_del '{"id": "usbA"}'
await_line "$work/qmp.log" '"DEVICE_DELETED".*"usbA"' 10 || fail "QEMU did not unplug usbA"
await_guest 20 '! test -e '"$link_a"' && grep -q "port lost" "$LA"/*.txt' ||
  fail "no port lost in the log of tarvold@$link_a: $(guest 10 'cat "$LA"/*.txt | tail -n 5')"
qmp device_add '{"driver": "usb-serial", "id": "usbB", "bus": "xhci.0", "chardev": "usbB", "serial": "TVB"}'
await_guest 20 "test -L $link_b" || fail "no $link_b after device_add"
send_until "$usbB_w" '"$LB"/*.txt' 1 ||
  problem "tarvold@$link_b, plugged in after its start, logged nothing: $(guest 10 'systemctl status --no-pager "tarvold@$B"')"
# Its journal and status now end on the port open and the file it logs into.
await_guest 10 'journalctl -q -u "tarvold@$B" | tail -n 1 | grep -q "Logging '"$link_b"' into [0-9]\{8\}\.txt\$"' ||
  problem "the journal of tarvold@$link_b does not end on what it logs: $(guest 10 'journalctl -q -u "tarvold@$B" | tail -n 3')"
said=$(guest 10 'systemctl status -l --no-pager "tarvold@$B"') || true
grep -q "Logging $link_b into " <<<"$said" || problem "systemctl status tarvold@$link_b does not say what it logs: $said"
records_a=$(guest 10 'cat "$LA"/*.txt | grep -c CPS')
plug_ms=$(ms)
qmp device_add '{"driver": "usb-serial", "id": "usbA", "bus": "xhci.0", "chardev": "usbA", "serial": "TVA"}'
send_until "$usbA_w" '"$LA"/*.txt' $((records_a + 1)) ||
  problem "tarvold@$link_a logged nothing after the adapter came back: $(guest 10 'systemctl status --no-pager "tarvold@$A"; ls -l /dev/serial/by-id/')"
reconnect_ms=$(( $(ms) - plug_ms ))
said=$(guest 10 'readlink -f '"$link_a"'; grep -c -e "port lost" -e "port back" "$LA"/*.txt; ls "$LA" | wc -l; systemctl show -p MainPID -p NRestarts "tarvold@$A" | sort')
want="/dev/ttyUSB1
2
1
MainPID=$pid_a
NRestarts=0"
[ "$said" = "$want" ] || problem "across the unplug of A (its link, its port lost and back lines, its files, MainPID and NRestarts):
$said
not:
$want"
[ "$(grep -c HELLO-USB "$work/usbA.log")" -eq 2 ] || problem "the welcome text went $(grep -c HELLO-USB "$work/usbA.log") times to A, not twice"
said=$(guest 10 'journalctl -q -u "tarvold@$A"')
{ grep -q ', port lost: ' <<<"$said" && grep -q ', port back' <<<"$said"; } ||
  problem "the journal of tarvold@$link_a lacks port lost / port back: $said"
[ ${#problems[@]} -eq "$problems_before_4" ] || echo "4. the unit: FAILED (above)"
[ ${#problems[@]} -ne "$problems_before_4" ] || echo "4. the unit: ttyS1 and the by-id names log into their folders (0750/0640 tarvold:adm); A's drop-in by systemctl edit (/W, /T utc) in force; a real unplug and re-plug of A (now ttyUSB1): one process, port lost and back in the file and the journal, the welcome text again; B plugged in after its start is logged, its journal ending on Logging ... into ..."
guest 30 'systemctl stop tarvold@ttyS1' >/dev/null
said=$(guest 10 'systemctl show -p ActiveState -p Result -p ExecMainStatus tarvold@ttyS1 | sort')
[ "$said" = "ActiveState=inactive
ExecMainStatus=0
Result=success" ] || fail "systemctl stop tarvold@ttyS1: $said"
echo "   systemctl stop tarvold@ttyS1: inactive, success, status 0"

# 5. A reboot with the units enabled: ttyS1's instance comes back and logs
# into its folder again, the files from before the reboot kept as they were.
# Each earlier file, as its size and checksum: the file may grow (a start in
# the same minute appends to it), never change.
before=$(guest 10 'cd "$LS" && for f in *.txt; do echo "$f $(stat -c %s "$f") $(md5sum <"$f")"; done')
printf 'systemctl reboot\n' >&"$con_w"
reboot_start=$(ms)
await_ready 2
reboot_ms=$(( $(ms) - reboot_start ))
guest 10 "$names" >/dev/null
await_guest 30 'systemctl is-active tarvold@ttyS1' || fail "tarvold@ttyS1 did not come back after the reboot"
records=$(guest 10 'cat "$LS"/*.txt | grep -c CPS')
send_until "$uart_w" '"$LS"/*.txt' $((records + 1)) || fail "tarvold@ttyS1 logs nothing after the reboot"
guest 10 "cd \"\$LS\" && echo '$before' | while read -r f size sum; do [ \"\$(head -c \"\$size\" \"\$f\" | md5sum)\" = \"\$sum\" ] || exit 1; done && ls | grep -q \"^\$(date +%m%d)\"" >/dev/null ||
  fail "after the reboot the folder of ttyS1 holds: $(guest 10 'ls -l /var/log/tarvold/ttyS1')"
printf '5. reboot (%d.%d s): tarvold@ttyS1 back, logging into its folder, the earlier file kept\n' $((reboot_ms / 1000)) $((reboot_ms % 1000 / 100))

# 6. The figure.
printf '%-52s %-8s %s\n' "reconnect: USB device_add to record logged (ms)" tarvold "$reconnect_ms"
if [ ${#problems[@]} -gt 0 ]; then
  echo "FAIL: ${#problems[@]} checks failed:"
  for p in "${problems[@]}"; do echo "  ${p%%$'\n'*}"; done
  exit 1
fi
total_ms=$(( $(ms) - ${started/./} / 1000 ))
printf 'vm bench passed: %s, %d s in all\n' "${accel_name%% *}" $((total_ms / 1000))
