#!/usr/bin/env bash
# The metrics recipe end to end on 127.0.0.1: the command of
# tarvold-metrics@.service, as the unit gives it, on two instances' log
# folders, then prometheus-node-exporter's textfile collector serves the last
# record's values and time of each. The newest file of a folder may hold no
# record yet (a day's file just started): the record before it is served.
#   tests/metrics_test.sh TARVOLD_EXPORT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist="$here/../dist"
skip() { echo "SKIPPED: $*"; exit 77; }
export_path=${1:-}
if [ -z "$export_path" ] || [ ! -x "$export_path" ]; then skip "tarvold-export is not built"; fi
exporter=$(command -v prometheus-node-exporter || true)
[ -n "$exporter" ] || skip "prometheus-node-exporter is not installed (Debian package prometheus-node-exporter)"
command -v curl >/dev/null || skip "curl is not installed (Debian package curl)"
command -v ss >/dev/null || skip "ss is not installed (Debian package iproute2)"

work=$(mktemp -d)
exporter_pid=""
cleanup() {
  [ -z "$exporter_pid" ] || { kill "$exporter_pid" 2>/dev/null || true; wait "$exporter_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Two instances as systemctl names them: a kernel name and a by-id link
# (escaped: its folder and file names; unescaped: the device label).
mkdir -p "$work/textfile" "$work/log/ttyTEST" "$work/log/serial-by\\x2did-usb\\x2dX"
day() { # FILE AGE LINE...
  local file=$1 age=$2
  shift 2
  printf '%s\n' "$@" >"$file"
  touch -d "$age" "$file"
}
day "$work/log/ttyTEST/12200000.txt" "2 days ago" \
  "20.12.2026 23:59:59,   33, CPS, 9, CPM, 99, uSv/hr, 0.99, FAST"
day "$work/log/ttyTEST/12210000.txt" "1 day ago" \
  "21.12.2026 23:59:58,   33, CPS, 2, CPM, 14, uSv/hr, 0.08, SLOW" \
  "21.12.2026 23:59:59,   33, CPS, 1, CPM, 15, uSv/hr, 0.09, SLOW"
day "$work/log/ttyTEST/12220000.txt" "now" "22.12.2026 00:00:02,    0, "
day "$work/log/serial-by\\x2did-usb\\x2dX/12221030.txt" "now" \
  "22.12.2026 10:30:00,   24, CPS, 5, A, 6, B, 7, C"
# A device silent for days: its last record is four files back, in a
# gzip'd day, behind a plain and two gzip'd days with no record.
mkdir -p "$work/log/ttySILENT"
day "$work/log/ttySILENT/12180000.txt" "4 days ago" \
  "18.12.2026 12:00:00,   33, CPS, 3, CPM, 33, uSv/hr, 0.33, INST" "18.12.2026 12:00:01,    0, "
day "$work/log/ttySILENT/12190000.txt" "3 days ago" "19.12.2026 00:00:00,    0, "
day "$work/log/ttySILENT/12200000.txt" "2 days ago" "20.12.2026 00:00:00,    0, "
day "$work/log/ttySILENT/12210000.txt" "1 day ago" "21.12.2026 00:00:00,    0, "
day "$work/log/ttySILENT/12220000.txt" "now" "22.12.2026 00:00:00,    0, "
for gzipped in 12180000 12200000 12210000; do gzip -n "$work/log/ttySILENT/$gzipped.txt"; done

# The unit's command, its paths moved into this folder.
unit="$dist/tarvold-metrics@.service.in"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ -n "$exec_start" ] || fail "no ExecStart in $unit"
for instance in ttyTEST ttySILENT 'serial-by\x2did-usb\x2dX'; do
  unescaped=$instance
  [ "${instance#serial}" = "$instance" ] || unescaped=serial/by-id/usb-X
  command_line=${exec_start//@CMAKE_INSTALL_FULL_LIBEXECDIR@\/tarvold\//$dist/}
  command_line=${command_line//\/var\/log\/tarvold\//$work/log/}
  command_line=${command_line//\/var\/lib\/prometheus\/node-exporter\//$work/textfile/}
  command_line=${command_line//%I/$unescaped}
  read -r -a argv <<<"$command_line"
  argv=("${argv[@]//%i/$instance}")
  PATH="$(dirname "$export_path"):$PATH" TZ=UTC "${argv[@]}" 2>"$work/err" ||
    fail "the unit's command failed for $instance: $(cat "$work/err")"
done
ls "$work/textfile"/tarvold-ttyTEST.prom "$work/textfile"/tarvold-ttySILENT.prom "$work/textfile"/tarvold-serial-by*.prom >/dev/null ||
  fail "no .prom files: $(ls "$work/textfile")"
[ -z "$(find "$work/textfile" ! -name '*.prom' -type f)" ] || fail "a file left beside: $(ls "$work/textfile")"

listening() { [ -n "$(ss -Htln "sport = :$port")" ]; }
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  listening && continue
  "$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$work/textfile" 2>"$work/exporter.err" &
  exporter_pid=$!
  for _ in $(seq 100); do
    listening && break
    kill -0 "$exporter_pid" 2>/dev/null || break
    sleep 0.1
  done
  listening && break
  wait "$exporter_pid" 2>/dev/null || true
  exporter_pid=""
done
[ -n "$exporter_pid" ] || fail "the node exporter did not start: $(cat "$work/exporter.err")"
curl -sSf "http://127.0.0.1:$port/metrics" >"$work/metrics" || fail "no metrics from the node exporter"
grep -q '^node_textfile_scrape_error 0$' "$work/metrics" || fail "the textfile collector failed: $(grep textfile "$work/metrics")"

# Each value as the node exporter serves it (a float in Go's notation).
served() { awk -v name="$1" '$1 == name { printf "%.15g\n", $2 }' "$work/metrics"; }
while IFS='|' read -r name want; do
  got=$(served "$name")
  [ "$got" = "$want" ] || fail "$name is '$got', not $want"
done <<'EOF'
tarvold_value{device="ttyTEST",name="CPS"}|1
tarvold_value{device="ttyTEST",name="CPM"}|15
tarvold_value{device="ttyTEST",name="uSv/hr"}|0.09
tarvold_state{device="ttyTEST",state="SLOW"}|1
tarvold_last_record_timestamp_seconds{device="ttyTEST"}|1797897599
tarvold_value{device="ttySILENT",name="CPM"}|33
tarvold_state{device="ttySILENT",state="INST"}|1
tarvold_last_record_timestamp_seconds{device="ttySILENT"}|1797595200
tarvold_value{device="serial/by-id/usb-X",name="CPS"}|5
tarvold_value{device="serial/by-id/usb-X",name="A"}|6
tarvold_value{device="serial/by-id/usb-X",name="B"}|7
tarvold_last_record_timestamp_seconds{device="serial/by-id/usb-X"}|1797935400
EOF
echo "metrics test passed: the node exporter serves the last record of 3 instances"
