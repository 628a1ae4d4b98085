#!/usr/bin/env bash
# Installs the .deb into this machine, runs the installed logger from PATH,
# checks its man pages, its system user and the systemd unit, runs the unit's
# command as the unit's user against a simulated device named as a by-id
# link, then puts the machine back as it was: the package purged, and the
# user and the group it made removed again.
#   tests/package_test.sh DEB [TARVOLD_SIM]   (default: the package's tarvold-sim)
# Needs root (it is a real dpkg -i); exits 77 (skipped) without it, or when
# a tarvold package is installed already (it could not be put back).
set -euo pipefail
deb=$(ls "${1:?usage: package_test.sh DEB [TARVOLD_SIM]}")
sim=${2:-}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' tarvold 2>/dev/null | grep -q 'installed'; then
  echo "SKIPPED: tarvold $(dpkg-query -W -f='${Version}' tarvold) is installed on this machine; the test would replace it"
  exit 77
fi
had_user=$(getent passwd tarvold || true)
had_group=$(getent group tarvold || true)
work=$(mktemp -d)
sim_pid=""
logger_pid=""
cleanup() {
  [ -z "$logger_pid" ] || kill "$logger_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
  dpkg --purge tarvold >/dev/null 2>&1 || true
  # The package keeps its user on removal (the logs' owner); this machine
  # had none before the test.
  [ -n "$had_user" ] || ! getent passwd tarvold >/dev/null || userdel tarvold || true
  [ -n "$had_group" ] || ! getent group tarvold >/dev/null || groupdel tarvold || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# tarvold-plot needs gnuplot: apt installs it along.
grep -qx 'gnuplot-nox' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "the package recommends '$(dpkg-deb -f "$deb" Recommends)', not gnuplot-nox"
dpkg -i "$deb" >/dev/null
[ "$(command -v tarvold)" = /usr/bin/tarvold ] || fail "tarvold is not on PATH"
help=$(cd /tmp && tarvold /H)
grep -q '^/C : port number\.$' <<<"$help" || fail "tarvold /H printed: $help"
# The version it prints is the package's (both come from the project version).
version=$(dpkg-query -W -f='${Version}' tarvold)
[ "$(tarvold /V)" = "tarvold $version" ] || fail "tarvold /V printed '$(tarvold /V)', the package is $version"
[ -x /usr/bin/tarvold-plot ] || fail "no tarvold-plot"
[ "$(tarvold-export --version)" = "tarvold-export $version" ] || fail "tarvold-export --version printed '$(tarvold-export --version)'"
# The installed export reads a gzip'd day (zlib, linked from the package's dependency).
printf '22.12.2026 06:16:34,   23, CPS, 5, A, 6, B, 7, C\n' | gzip | TZ=UTC tarvold-export >"$work/day.csv" ||
  fail "tarvold-export failed on a gzip'd day"
[ "$(cat "$work/day.csv")" = $'time,bytes,CPS,A,B,state\n2026-12-22T06:16:34+00:00,23,5,6,7,C' ] ||
  fail "tarvold-export wrote: $(cat "$work/day.csv")"
# The simulated device, so that a new user can try the logger without one.
[ -x /usr/bin/tarvold-sim ] || fail "no tarvold-sim"
tarvold-sim --help | grep -q -- '--interval MS' || fail "tarvold-sim --help printed: $(tarvold-sim --help 2>&1)"
for page in tarvold.1.gz tarvold-plot.1.gz tarvold-export.1.gz tarvold-sim.1.gz; do
  dpkg -L tarvold | grep -q "/man1/$page\$" || fail "no man page $page in the package"
done
for doc in copyright changelog.gz; do
  [ -s "/usr/share/doc/tarvold/$doc" ] || fail "no /usr/share/doc/tarvold/$doc"
done

# The timers are off until enabled.
! ls /etc/systemd/system/timers.target.wants/tarvold-* >/dev/null 2>&1 || fail "a tarvold timer is enabled by the install"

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
    device=$(sed -n 's|^ExecStart=.* /D \([^ ]*\).*|\1|p' "$unit")
    printf '[Service]\nExecStart=%s\n' "$device" >"$work/probe@$instance.service"
    said=$(cd "$work" && systemd-analyze verify --man=no "$work/probe@$instance.service" 2>&1) || true
    want=/dev/$(systemd-escape --unescape "$instance")
    grep -qF "Command $want is not executable" <<<"$said" || fail "tarvold@$instance does not open $want: $said"
    rm "$work/tarvold@$instance.service" "$work/probe@$instance.service"
  done
  echo "unit verified: $unit (ttyS0, ttyUSB0, $by_id)"
  # The timers and the services they start, an instance for the template.
  units=$(dirname "$unit")
  for pair in tarvold-compress. tarvold-metrics@ttyUSB0.; do
    for kind in service timer; do cp "$units/${pair/@ttyUSB0/@}$kind" "$work/$pair$kind"; done
    (cd "$work" && systemd-analyze verify --man=no "$work/${pair}service" "$work/${pair}timer")
    rm "$work/${pair}service" "$work/${pair}timer"
  done
  echo "timers verified: tarvold-compress.timer, tarvold-metrics@.timer"
else
  echo "SKIPPED unit check: systemd-analyze is not installed (Debian package systemd)"
fi

# What the unit asks of the service manager.
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
exec_start=$(setting ExecStart)
# The device is the unescaped instance (a by-id link has slashes).
grep -q ' /D /dev/%I\( \|$\)' <<<"$exec_start" || fail "the unit's command: $exec_start"
# The device filter allows the serial driver groups (resolved by major
# number, so a device plugged in after the start is allowed too), no other.
[ "$(setting DevicePolicy)" = closed ] || fail "the unit's DevicePolicy is $(setting DevicePolicy)"
[ "$(sed -n 's/^DeviceAllow=//p' "$unit" | sort | tr '\n' ' ')" = "char-ttyACM rw char-ttyAMA rw char-ttyS rw char-ttyUSB rw " ] ||
  fail "the unit allows $(sed -n 's/^DeviceAllow=//p' "$unit" | tr '\n' ' ')"
grep -q ' /R ' <<<"$exec_start" || fail "the unit does not log with /R: $exec_start"
[ "$(setting StandardOutput)" = null ] || fail "the unit's stdout still goes to the journal"
[ "$(setting StandardError)" = journal ] || fail "the unit's stderr does not go to the journal"
! grep -q '^DynamicUser=yes' "$unit" || fail "the unit still has a dynamic user"
user=$(setting User); group=$(setting Group); umask_value=$(setting UMask); dir_mode=$(setting LogsDirectoryMode)
[ "$user:$group" = tarvold:adm ] || fail "the unit runs as $user:$group, not tarvold:adm"

# The unit's command as the service manager would run it, under its user,
# group and umask, in its working folder, with its log folder made as
# LogsDirectory= makes it, for the instance of a by-id name (84 characters
# escaped), on a simulated device that has a serial port's owner and mode
# (root:dialout 0660), reached through a link as /dev/serial/by-id/... is.
# Then the device is unplugged (the simulator ends) and a new one plugged in
# at the link: the same process logs on in the same file.
# Without a simulator given, the package's own.
sim=${sim:-/usr/bin/tarvold-sim}
[ -x "$sim" ] || fail "no simulator at $sim"
chmod 755 "$work"
instance=$(systemd-escape serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0)
link=$work/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0
mkdir -p "${link%/*}"
# A unit path with the machine's /dev and /var/log moved into $work and the
# instance put in.
local_path() {
  local path=${1//%I/"$(systemd-escape --unescape "$instance")"}
  path=${path//%i/"$instance"}
  path=${path//\/dev\//"$work/dev/"}
  printf '%s' "${path//\/var\/log\//"$work/log/"}"
}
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
  ln -sfn "$pty" "$link"
}
logs_dir=$(local_path "/var/log/$(setting LogsDirectory)")
work_dir=$(local_path "$(setting WorkingDirectory)")
# Each instance runs and logs in a folder of its own.
[ "$work_dir" = "$logs_dir" ] || fail "the unit runs in $(setting WorkingDirectory), its logs are in $(setting LogsDirectory)"
[ "${logs_dir#"$work/log/tarvold/"}" = "$instance" ] || fail "the instance's log folder is $(setting LogsDirectory)"
# Waits up to 10 s until the log holds at least $2 lines matching $1, while
# the logger runs.
await() {
  local count=0
  for _ in $(seq 100); do
    count=$(cat "$work_dir"/*.txt 2>/dev/null | grep -c -- "$1" || true)
    [ "$count" -ge "$2" ] && return 0
    kill -0 "$logger_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the log has $count lines with '$1', not $2; stderr: $(cat "$work/stderr")"
}
plug
install -d "$work/log"
install -d -o "$user" -g "$group" -m "$dir_mode" "$logs_dir"
read -r -a argv <<<"$(local_path "$exec_start")"
(umask "$umask_value"; cd "$work_dir" &&
  exec setpriv --reuid="$user" --regid="$group" --init-groups -- "${argv[@]}" </dev/null >/dev/null 2>"$work/stderr") &
logger_pid=$!
await ', CPS, ' 3
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
await ', port lost: ' 1
records_before=$(cat "$work_dir"/*.txt | grep -c ', CPS, ')
plug
await ', port back$' 1
await ', CPS, ' $((records_before + 2))
kill -0 "$logger_pid" 2>/dev/null || fail "the unit's command ended across the unplug: $(cat "$work/stderr")"
kill -TERM "$logger_pid"
status=0
wait "$logger_pid" || status=$?
logger_pid=""
[ "$status" -eq 0 ] || fail "the unit's command ended with status $status: $(cat "$work/stderr")"
mapfile -t logs < <(ls "$work_dir"/*.txt)
[ "${#logs[@]}" -eq 1 ] || fail "${#logs[@]} log files: ${logs[*]}"
[[ "${logs[0]##*/}" =~ ^[0-9]{8}\.txt$ ]] || fail "the log file is named ${logs[0]##*/}"
[ "$(stat -c '%a %U %G' "$logs_dir")" = "750 tarvold adm" ] || fail "log folder is $(stat -c '%a %U %G' "$logs_dir")"
[ "$(stat -c '%a %U %G' "${logs[0]}")" = "640 tarvold adm" ] || fail "log file is $(stat -c '%a %U %G' "${logs[0]}")"
# A member of adm reads the log without root; anybody else does not.
setpriv --reuid=nobody --regid=adm --clear-groups -- cat "${logs[0]}" >/dev/null ||
  fail "a member of adm cannot read ${logs[0]}"
! setpriv --reuid=nobody --regid=nogroup --clear-groups -- cat "${logs[0]}" >/dev/null 2>&1 ||
  fail "a user outside adm can read ${logs[0]}"
echo "unit run for tarvold@$instance: one process and one file across an unplug, as tarvold:adm, $(stat -c '%A' "${logs[0]}") ${logs[0]#"$work/log/"}:"
grep -E ', (port lost|port back)' "${logs[0]}"
echo "package test passed: $deb"
