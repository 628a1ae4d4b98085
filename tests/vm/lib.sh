#!/usr/bin/env bash
# The helpers of the guests' scripts (tests/vm/run.sh, tests/vm/run-arm64.sh),
# sourced. They use the caller's $work (the pipes' folder: con.log,
# qmp.log...), $con_w and $qmp_w (the console's and QMP's write ends),
# $qemu_pid, $boot_deadline, $qmp_n, $problems and $work/guest_n.

# shellcheck disable=SC2154,SC2016 # set by the caller; the guest's commands in single quotes

ms() { local t=${EPOCHREALTIME/./}; echo $(( t / 1000 )); }

# A fault that leaves the rest worth running is noted and fails the run at
# its end.
problem() { echo "FAIL (noted, the run goes on): $*"; problems+=("$*"); }
fail() {
  echo "FAIL: $*"
  echo "--- the guest's console, last lines:"
  tail -n 30 "$work/con.log" 2>/dev/null | tr -d '\r' || true
  exit 1
}

# Waits until FILE holds a line matching the extended regex, for at most
# SECONDS; false when it does not.
await_line() { # FILE REGEX SECONDS
  local until=$(( $(ms) + $3 * 1000 ))
  until grep -Eq -- "$2" "$1"; do
    [ "$(ms)" -lt "$until" ] || return 1
    sleep 0.02
  done
}

# A command in the guest's root shell: its output (stdout and stderr) on
# stdout, its status returned; fails the run after SECONDS without answer.
# The commands are counted in a file: guest is also called in $(...).
guest() { # SECONDS COMMAND
  local seconds=$1 n
  shift
  n=$(( $(cat "$work/guest_n") + 1 ))
  echo "$n" >"$work/guest_n"
  printf 'echo @B%d; { %s\n} </dev/null 2>&1; s=$?; echo; echo @E%d $s\n' "$n" "$*" "$n" >&"$con_w"
  await_line "$work/con.log" "^@E$n [0-9]+\$" "$seconds" || fail "no answer from the guest in ${seconds} s to: $*"
  awk -v b="@B$n" -v e="^@E$n " '$0 == b { on = 1; next } $0 ~ e { exit } on' "$work/con.log"
  return "$(sed -n "s/^@E$n \([0-9]*\)\$/\1/p" "$work/con.log")"
}
# Runs COMMAND in the guest until it succeeds, for at most SECONDS.
await_guest() { # SECONDS COMMAND
  local until=$(( $(ms) + $1 * 1000 ))
  shift
  until guest 30 "$*" >/dev/null; do
    [ "$(ms)" -lt "$until" ] || return 1
    sleep 0.05
  done
}
# A QMP command (JSON arguments); fails the run without its answer in 10 s.
qmp() { # COMMAND [ARGUMENTS]
  qmp_n=$((qmp_n + 1))
  local arguments=${2:-'{}'}
  printf '{"execute": "%s", "arguments": %s, "id": %d}\n' "$1" "$arguments" "$qmp_n" >&"$qmp_w"
  await_line "$work/qmp.log" "\"id\": ${qmp_n}[,}]" 10 || fail "no QMP answer to $1"
  ! grep -E "\"id\": ${qmp_n}[,}]" "$work/qmp.log" | grep -q '"error"' ||
    fail "QMP $1: $(grep -E "\"id\": ${qmp_n}[,}]" "$work/qmp.log")"
}
# Waits for the guest's shell to say it is ready for the Nth time (a boot, a
# reboot), while QEMU runs.
await_ready() { # N
  local until=$(( $(ms) + boot_deadline * 1000 ))
  until [ "$(grep -c '^@READY' "$work/con.log")" -ge "$1" ]; do
    kill -0 "$qemu_pid" 2>/dev/null || fail "QEMU ended: $(cat "$work/qemu.err")"
    [ "$(ms)" -lt "$until" ] || fail "the guest's shell did not start within $boot_deadline s"
    sleep 0.1
  done
}
# The log without its timestamps and without the empty reads of silence.
logged() { # FILES (guest glob)
  guest 10 "cat $1 | base64 -w0" | base64 -d | sed -E 's/^[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2},/,/' | grep -av '^,    0, $'
}

# Sends a record on a line once every 0.1 s until the guest's log has N
# records, for at most 20 s.
send_until() { # LINE_FD GUEST_LOG N
  local until=$(( $(ms) + 20000 )) i=0
  while :; do
    i=$((i + 1))
    printf 'CPS, %d, A, 2, B, 3, C\r\n' "$i" >&"$1"
    [ "$(guest 10 "cat $2 2>/dev/null | grep -c CPS")" -lt "$3" ] || return 0
    [ "$(ms)" -lt "$until" ] || return 1
    sleep 0.1
  done
}
