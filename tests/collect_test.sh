#!/usr/bin/env bash
# The central log server recipe of docs/collect.md end to end on 127.0.0.1:
# two rsyslogd, one with the forwarding config (the logger machine), one
# with the central config, each in its own work folder. tarvold logs a
# simulated device across a midnight (libfaketime) into an instance folder
# as the service does; the central server is stopped for 10 s and started
# again, then the forwarding rsyslog is restarted (imfile goes on from its
# state file); every line of both days' files is in the central copies
# exactly once, in order, byte for byte (imfile passes no empty lines: those
# are the extra line feeds after short raw texts).
#   tests/collect_test.sh TARVOLD TARVOLD_SIM      (KEEP=1 keeps the work folder)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
recipes="$here/../dist/collect"
tarvold=$(realpath "${1:?usage: collect_test.sh TARVOLD TARVOLD_SIM}")
sim=$(realpath "${2:?usage: collect_test.sh TARVOLD TARVOLD_SIM}")
skip() { echo "SKIPPED: $*"; exit 77; }
# docs/collect.md shows each recipe whole: the block after its file's name.
for recipe in rsyslog-forward.conf rsyslog-central.conf; do
  awk -v mark="<!-- dist/collect/$recipe -->" '$0 == mark { on = 1; next }
    on && /^```/ { if (inside) exit; inside = 1; next } inside' "$here/../docs/collect.md" |
    cmp -s - "$recipes/$recipe" || { echo "FAIL: docs/collect.md does not show dist/collect/$recipe as it is"; exit 1; }
done
command -v rsyslogd >/dev/null || skip "rsyslogd is not installed (Debian package rsyslog)"
modules=$(dirname "$(find /usr/lib -name imfile.so -path '*rsyslog*' -print -quit)")
[ -f "$modules/omrelp.so" ] || skip "rsyslog's RELP modules are not installed (Debian package rsyslog-relp)"
# The libfaketime of tarvold's own architecture (TARVOLD_MULTIARCH, from the
# build; under qemu-user ld.so ignores this machine's), else this machine's.
faketime_lib=""
multiarch=${TARVOLD_MULTIARCH:-$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || true)}
for path in "/usr/lib/$multiarch/faketime/libfaketime.so.1" /usr/lib/faketime/libfaketime.so.1; do
  [ -n "$multiarch" ] || [ "$path" = /usr/lib/faketime/libfaketime.so.1 ] || continue
  [ -f "$path" ] && faketime_lib=$path && break
done
[ -n "$faketime_lib" ] || skip "libfaketime is not installed (Debian package faketime)"
# A 32-bit build with a 64-bit time_t calls __clock_gettime64, which a
# libfaketime built for the 32-bit time_t (Debian 12's armhf) does not fake.
namesSymbol() { readelf --dyn-syms -W "$1" | grep -Eq " $2(@| |\$)"; }
if namesSymbol "$tarvold" __clock_gettime64 && ! namesSymbol "$faketime_lib" __clock_gettime64; then
  skip "$tarvold reads the clock with the 64-bit time functions (__clock_gettime64) and $faketime_lib fakes only the 32-bit ones"
fi
command -v ss >/dev/null || skip "ss is not installed (Debian package iproute2)"

work=$(mktemp -d)
central_pid="" forward_pid="" sim_pid="" logger_pid=""
stopPid() { # stops a process of ours by its id and reaps it
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stopPid "$logger_pid"; stopPid "$sim_pid"; stopPid "$forward_pid"; stopPid "$central_pid"
  if [ -n "${KEEP:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.err; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }; done
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
await() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
lineCount() { local n; n=$(grep -c . "$1" 2>/dev/null) || true; echo "${n:-0}"; } # lines not empty
listening() { [ -n "$(ss -Htln "sport = :$port")" ]; }

# A free unprivileged port.
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 40000))
  listening || break
done
mkdir -p "$work"/{log/ttyTEST,central,spool-forward,spool-central}

# The recipes as the docs give them, pointed at this folder and port.
sed -e "s|/var/log/tarvold/|$work/log/|" -e 's|central\.example\.org|127.0.0.1|' -e "s|port=\"2514\"|port=\"$port\"|" \
  "$recipes/rsyslog-forward.conf" >"$work/forward.inc"
sed -e "s|/var/log/tarvold-central/|$work/central/|" -e "s|port=\"2514\"|port=\"$port\"|" \
  "$recipes/rsyslog-central.conf" >"$work/central.inc"
grep -q "$work/log/\*/\*.txt" "$work/forward.inc" || fail "the forwarding recipe does not follow /var/log/tarvold/*/*.txt"
grep -q "port=\"$port\"" "$work/central.inc" || fail "the central recipe has no port=\"2514\""
# Debian's rsyslog.conf sets the work folder and includes rsyslog.d/*.conf.
for side in forward central; do
  printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$work/spool-$side" "$work/$side.inc" >"$work/$side.conf"
  rsyslogd -N1 -f "$work/$side.conf" >"$work/check-$side.err" 2>&1 || fail "rsyslogd refuses the $side config"
done

startCentral() {
  rsyslogd -n -f "$work/central.conf" -i "$work/central.pid" 2>>"$work/central.err" &
  central_pid=$!
  await 10 listening || fail "the central rsyslogd does not listen on port $port"
}
startForward() {
  rsyslogd -n -f "$work/forward.conf" -i "$work/forward.pid" 2>>"$work/forward.err" &
  forward_pid=$!
}
startCentral
startForward

# The device sends a record each 200 ms (every 7th line a malformed one, a
# raw line); tarvold starts 3 s before midnight in the instance's folder, as
# the service runs it.
"$sim" --interval 200 --path-file "$work/device" >/dev/null 2>"$work/sim.err" &
sim_pid=$!
await 10 test -s "$work/device" || fail "the simulator did not start"
(cd "$work/log/ttyTEST" && exec env TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="@2026-12-21 23:59:57" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  FAKETIME_NO_CACHE=1 "$tarvold" /R /D "$(cat "$work/device")" \
  </dev/null >/dev/null 2>"$work/tarvold.err") &
logger_pid=$!
day_one="$work/log/ttyTEST/12212359.txt"
day_two="$work/log/ttyTEST/12220000.txt"
copies="$work/central/$(hostname | cut -d . -f 1)/ttyTEST" # rsyslog names a machine without its domain
hasRecord() { grep -q ', CPS, ' "$1" 2>/dev/null; }
await 15 hasRecord "$day_two" || fail "no record in the new day's file $day_two"
await 10 hasRecord "$copies/12220000.txt" || fail "the new day's lines do not reach the central server"

# The central server goes away for 10 s while the lines go on.
stopPid "$central_pid"
central_pid=""
stopped_at=$SECONDS
lines_at_stop=$(lineCount "$day_two")
sleep $((10 - (SECONDS - stopped_at)))
[ "$(lineCount "$day_two")" -gt $((lines_at_stop + 20)) ] || fail "the logger wrote too little during the stop"
startCentral
# The lines of the stop arrive; then a restart of the forwarding rsyslog
# goes on from its state file while the device sends on.
lines_at_start=$(lineCount "$day_two")
copiedAtLeast() { [ "$(lineCount "$copies/12220000.txt")" -ge "$1" ]; }
await 30 copiedAtLeast "$lines_at_start" || fail "the lines of the stop did not arrive"
stopPid "$forward_pid"
forward_pid=""
startForward
sleep 2
stopPid "$logger_pid"
logger_pid=""
stopPid "$sim_pid"
sim_pid=""

arrived() { [ "$(lineCount "$copies/$(basename "$1")")" -ge "$(lineCount "$1")" ]; }
for day in "$day_one" "$day_two"; do
  await 30 arrived "$day" || fail "$(lineCount "$copies/$(basename "$day")") of $(lineCount "$day") lines of $(basename "$day") arrived"
done
# Both stop as a service stop does: whatever they still hold is sent and written.
stopPid "$forward_pid"
forward_pid=""
stopPid "$central_pid"
central_pid=""
mapfile -t copied < <(cd "$copies" && ls)
[ "${copied[*]}" = "12212359.txt 12220000.txt" ] || fail "the central server has: ${copied[*]}"
for day in "$day_one" "$day_two"; do
  grep -v '^$' "$day" >"$work/expected"
  cmp "$work/expected" "$copies/$(basename "$day")" ||
    fail "$(basename "$day") arrived otherwise: $(diff "$work/expected" "$copies/$(basename "$day")" | head -n 10)"
done
grep -q $'ERR [0-9]* checksum\r$' "$copies/12220000.txt" || fail "no raw line with its CR in the copy"
echo "collect test passed: $(lineCount "$day_one") + $(lineCount "$day_two") lines across midnight," \
  "the central server stopped for 10 s, in $SECONDS s"
