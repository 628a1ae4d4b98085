#!/usr/bin/env bash
# The helpers of the guests' scripts (tests/vm/run.sh, tests/vm/run-arm64.sh),
# sourced. They use the caller's $work (the pipes' folder: con.log,
# qmp.log...), $con_w and $qmp_w (the console's and QMP's write ends),
# $qemu_pid, $boot_deadline, $qmp_n, $problems and $work/guest_n.

# shellcheck disable=SC2154,SC2016 # set by the caller; the guest's commands in single quotes

ms() { local t=${EPOCHREALTIME/./}; echo $(( t / 1000 )); }

# The run's folder for its pipes ($work), and what ends with the run: QEMU
# and the readers, each by its own PID ($qemu_pid, $helpers), on every way
# out; the guest's console of the last run stays beside the image ($dir).
startWork() {
  # shellcheck disable=SC2034 # the caller times the run with it
  started=$EPOCHREALTIME
  work=$(mktemp -d)
  qemu_pid=""
  helpers=()
  problems=()
  trap cleanupWork EXIT
  trap 'exit 130' INT TERM HUP
}
cleanupWork() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  [ -z "$qemu_pid" ] || wait "$qemu_pid" 2>/dev/null || true
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  cp "$work/con.log" "$dir/console.log" 2>/dev/null || true
  rm -rf "$work"
}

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

# 3. The guest's own UART (DEVICE, on the chardev $uart_w writes to): the
# welcome text reaches this side, what this side sends lands in the log
# byte for byte, F ends the run; a second run ends on SIGTERM. Each case is
# one read: a pause of 0.5 s (the read ends 50 ms after its last byte)
# after each.
uart_byte_for_byte() { # DEVICE KIND
  local cases want i p parts said
  guest 10 "mkdir -p /root/s1 && cd /root/s1 && mkfifo keys && { tarvold /D /dev/$1 /W HELLO-UART /P /root/s1/a_ <>keys >out 2>err & echo \$! >pid; }" >/dev/null
  await_line "$work/uart.log" HELLO-UART 20 || fail "no welcome text from the guest's $1: $(guest 10 'cat /root/s1/out /root/s1/err')"
  # The cases: what is sent (printf format; '|' is a pause of 10 ms) and
  # the lines it gives after the timestamp.
  cases=(
    'CPS, 1, A, 2, B, 3, C\r\n'                            ',   23, CPS, 1, A, 2, B, 3, C\n'
    'CPS, 1, A, 2, B, 3, C\r\nCPS, 4, D, 5, E, 6, F\r\n'  ',   46, CPS, 1, A, 2, B, 3, C\n,   46, CPS, 4, D, 5, E, 6, F\n'
    'CPS, 7, G, |8, H, 9, I\r\n'                           ',   23, CPS, 7, G, 8, H, 9, I\n'
    'hello, world\r\n'                                     ',   14, hello, world\r\n\n'
    'A\0B\0C\r\n'                                          ',    7, ABC\r\n\n'
  )
  want=""
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    IFS='|' read -r -a parts <<<"${cases[i]}"
    for ((p = 0; p < ${#parts[@]}; p++)); do
      [ "$p" -eq 0 ] || sleep 0.01
      # shellcheck disable=SC2059
      printf "${parts[p]}" >&"$uart_w"
    done
    want+=${cases[i + 1]}
    sleep 0.5
  done
  await_guest 10 "grep -c ABC /root/s1/a_*.txt" || fail "the last case did not reach the log: $(guest 10 'cat /root/s1/a_*.txt')"
  # shellcheck disable=SC2059
  printf "$want" >"$work/want"
  logged '/root/s1/a_*.txt' >"$work/got"
  cmp -s "$work/want" "$work/got" || fail "the log of $1 differs from what was sent:
$(diff <(od -c "$work/want") <(od -c "$work/got"))"
  guest 10 'printf F >/root/s1/keys; wait $(cat /root/s1/pid)' >/dev/null || fail "F: tarvold ended with status $? (stderr: $(guest 10 'cat /root/s1/err'))"
  guest 10 "cd /root/s1 && { tarvold /D /dev/$1 /P /root/s1/b_ <>keys >out 2>err & echo \$! >pid; }" >/dev/null
  await_guest 10 'ls /root/s1/b_*.txt' || fail "the second run made no log file"
  printf 'CPS, 9, X, 9, Y, 9, Z\r\n' >&"$uart_w"
  await_guest 10 'grep -q "CPS, 9, X" /root/s1/b_*.txt' || fail "the second run logged nothing"
  guest 10 'kill -TERM $(cat /root/s1/pid); wait $(cat /root/s1/pid)' >/dev/null || fail "SIGTERM: tarvold ended with status $?"
  # On stderr only the start's line: which port logs into which file.
  said=$(guest 10 'cat /root/s1/err')
  [ "$said" = "Logging /dev/$1 into $(guest 10 'ls /root/s1/b_*.txt')" ] || fail "stderr of the second run on $1: $said"
  echo "3. $1 ($2): welcome text out, $(( ${#cases[@]} / 2 )) cases logged byte for byte, F and SIGTERM end with status 0"
}
