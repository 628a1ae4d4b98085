#!/usr/bin/env bash
# Installs the .deb into this machine, runs the installed logger from PATH,
# checks its man pages, its system user and the systemd unit, runs the unit's
# command as the unit's user against a simulated device, then removes it.
#   tests/package_test.sh DEB [TARVOLD_SIM]
# Needs root (it is a real dpkg -i); exits 77 (skipped) without it.
set -euo pipefail
deb=$(ls "${1:?usage: package_test.sh DEB [TARVOLD_SIM]}")
sim=${2:-}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a package needs root"
  exit 77
fi
work=$(mktemp -d)
sim_pid=""
logger_pid=""
cleanup() {
  [ -z "$logger_pid" ] || kill "$logger_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
  dpkg -r tarvold >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

dpkg -i "$deb" >/dev/null
[ "$(command -v tarvold)" = /usr/bin/tarvold ] || fail "tarvold is not on PATH"
help=$(cd /tmp && tarvold /H)
grep -q '^/C : port number\.$' <<<"$help" || fail "tarvold /H printed: $help"
# The version it prints is the package's (both come from the project version).
version=$(dpkg-query -W -f='${Version}' tarvold)
[ "$(tarvold /V)" = "tarvold $version" ] || fail "tarvold /V printed '$(tarvold /V)', the package is $version"
[ -x /usr/bin/tarvold-plot ] || fail "no tarvold-plot"
for page in tarvold.1.gz tarvold-plot.1.gz; do
  dpkg -L tarvold | grep -q "/man1/$page\$" || fail "no man page $page in the package"
done
for doc in copyright changelog.gz; do
  [ -s "/usr/share/doc/tarvold/$doc" ] || fail "no /usr/share/doc/tarvold/$doc"
done

# The postinst made the unit's system user, allowed at the serial ports.
getent passwd tarvold >/dev/null || fail "no system user tarvold after the install"
id -nG tarvold | tr ' ' '\n' | grep -qx dialout || fail "tarvold is not in dialout: $(id -nG tarvold)"

unit=$(dpkg -L tarvold | grep 'tarvold@.service$')
if command -v systemd-analyze >/dev/null; then
  # Verify instances of the template: a kernel name and a by-id link, escaped
  # as systemctl is given it. Man pages may be left out of minimal systems.
  by_id=$(systemd-escape serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0)
  for instance in ttyS0 ttyUSB0 "$by_id"; do
    cp "$unit" "$work/tarvold@$instance.service"
    (cd "$work" && systemd-analyze verify --man=no "$work/tarvold@$instance.service")
    # The device the unit opens: its /D argument made the command of a
    # probe, which verify names since no such file exists here.
    device=$(sed -n 's|^ExecStart=.* /D \([^ ]*\) .*|\1|p' "$unit")
    printf '[Service]\nExecStart=%s\n' "$device" >"$work/probe@$instance.service"
    said=$(cd "$work" && systemd-analyze verify --man=no "$work/probe@$instance.service" 2>&1) || true
    want=/dev/$(systemd-escape --unescape "$instance")
    grep -qF "Command $want is not executable" <<<"$said" || fail "tarvold@$instance does not open $want: $said"
    rm "$work/tarvold@$instance.service" "$work/probe@$instance.service"
  done
  echo "unit verified: $unit (ttyS0, ttyUSB0, $by_id)"
else
  echo "SKIPPED unit check: systemd-analyze is not installed (Debian package systemd)"
fi

# What the unit asks of the service manager.
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
exec_start=$(setting ExecStart)
# The device is the unescaped instance (a by-id link has slashes), the log
# prefix the escaped one (no slashes), and the device filter names the same
# device as the command.
grep -q ' /D /dev/%I /P /var/log/tarvold/%i_$' <<<"$exec_start" || fail "the unit's command: $exec_start"
[ "$(setting DeviceAllow)" = "/dev/%I rw" ] || fail "the unit allows $(setting DeviceAllow)"
grep -q ' /R ' <<<"$exec_start" || fail "the unit does not log with /R: $exec_start"
[ "$(setting StandardOutput)" = null ] || fail "the unit's stdout still goes to the journal"
[ "$(setting StandardError)" = journal ] || fail "the unit's stderr does not go to the journal"
! grep -q '^DynamicUser=yes' "$unit" || fail "the unit still has a dynamic user"
user=$(setting User); group=$(setting Group); umask_value=$(setting UMask); dir_mode=$(setting LogsDirectoryMode)
[ "$user:$group" = tarvold:adm ] || fail "the unit runs as $user:$group, not tarvold:adm"

# The unit's command as the service manager would run it, under its user,
# group and umask, with its log folder made as LogsDirectory= makes it, on a
# simulated device that has a serial port's owner and mode (root:dialout
# 0660), reached through a link as /dev/serial/by-id/... is. Then the device
# is unplugged (the simulator ends) and a new one plugged in at the link:
# the same process logs on in the same file.
if [ -z "$sim" ]; then
  echo "SKIPPED unit run: no tarvold-sim given (tests/package_test.sh DEB build/tarvold-sim)"
  echo "package test passed: $deb"
  exit 0
fi
[ -x "$sim" ] || fail "no simulator at $sim"
chmod 755 "$work"
plug() { # starts a simulated device and points the link at it
  rm -f "$work/device"
  "$sim" --interval 100 --path-file "$work/device" >/dev/null 2>>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/device" ] && break; sleep 0.05; done
  [ -s "$work/device" ] || fail "the simulator did not start: $(cat "$work/sim.err")"
  local pty
  pty=$(cat "$work/device")
  chgrp dialout "$pty"
  chmod 660 "$pty"
  ln -sfn "$pty" "$work/ttyTEST"
}
# Waits up to 10 s until the log holds at least $2 lines matching $1.
await() {
  local count=0
  for _ in $(seq 100); do
    count=$(cat "$work"/log/ttyTEST_*.txt 2>/dev/null | grep -c -- "$1" || true)
    [ "$count" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "after 10 s the log has $count lines with '$1', not $2: $(cat "$work/stderr")"
}
plug
install -d -o "$user" -g "$group" -m "$dir_mode" "$work/log"
command_line=${exec_start//\/dev\/%I/$work/ttyTEST}
command_line=${command_line//\/var\/log\/tarvold\//$work/log/}
command_line=${command_line//%i/ttyTEST}
read -r -a argv <<<"$command_line"
(umask "$umask_value"; cd "$work/log" &&
  exec setpriv --reuid="$user" --regid="$group" --init-groups -- "${argv[@]}" </dev/null >/dev/null 2>"$work/stderr") &
logger_pid=$!
await ', CPS, ' 3
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
await ', port lost: ' 1
records_before=$(cat "$work"/log/ttyTEST_*.txt | grep -c ', CPS, ')
plug
await ', port back$' 1
await ', CPS, ' $((records_before + 2))
kill -0 "$logger_pid" 2>/dev/null || fail "the unit's command ended across the unplug: $(cat "$work/stderr")"
kill -TERM "$logger_pid"
status=0
wait "$logger_pid" || status=$?
logger_pid=""
[ "$status" -eq 0 ] || fail "the unit's command ended with status $status: $(cat "$work/stderr")"
mapfile -t logs < <(ls "$work"/log/ttyTEST_*.txt)
[ "${#logs[@]}" -eq 1 ] || fail "${#logs[@]} log files: ${logs[*]}"
[ "$(stat -c '%a %U %G' "$work/log")" = "750 tarvold adm" ] || fail "log folder is $(stat -c '%a %U %G' "$work/log")"
[ "$(stat -c '%a %U %G' "${logs[0]}")" = "640 tarvold adm" ] || fail "log file is $(stat -c '%a %U %G' "${logs[0]}")"
# A member of adm reads the log without root; anybody else does not.
setpriv --reuid=nobody --regid=adm --clear-groups -- cat "${logs[0]}" >/dev/null ||
  fail "a member of adm cannot read ${logs[0]}"
! setpriv --reuid=nobody --regid=nogroup --clear-groups -- cat "${logs[0]}" >/dev/null 2>&1 ||
  fail "a user outside adm can read ${logs[0]}"
echo "unit run: one process and one file across an unplug, as tarvold:adm, $(stat -c '%A' "${logs[0]}"):"
grep -E ', (port lost|port back)' "${logs[0]}"
echo "package test passed: $deb"
