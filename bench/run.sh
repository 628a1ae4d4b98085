#!/usr/bin/env bash
# Benchmark: latency, idle cost, throughput, system calls per record, 100
# instances, the log file made again when taken from its name, and
# instructions per receive cycle, on pseudo-terminals beside
# tio and cat and beside an earlier release built from git, and (not with
# --quick) the reconnect after a real USB unplug in a QEMU guest.
#   bench/run.sh [--quick]     (the full run takes about a quarter of an hour)
#   BENCH_BASE=<commit> bench/run.sh   the release measured beside (0.2.0's
#                                      commit unless told; none: BENCH_BASE=)
set -euo pipefail
cd "$(dirname "$0")/.."

base_commit=${BENCH_BASE-ea6c4a5}
scripts/setup.sh bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tarvold tarvold-bench bench-cycle tarvold-export-bench >/dev/null

# The earlier release: its tree from git, built the same way, and the same
# cycle driver linked against its core library.
base=()
if [ -n "$base_commit" ]; then
  rm -rf build-base
  mkdir -p build-base/src
  git archive "$base_commit" | tar -x -C build-base/src
  cmake -S build-base/src -B build-base/build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-base/build -j"$(nproc)" --target tarvold tarvold_core >/dev/null
  read -r -a flags <<<"$(sed -n 's/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=//p' build-base/build/CMakeCache.txt)"
  g++ -std=c++17 "${flags[@]}" -I build-base/src/src bench/cycle_driver.cpp \
    build-base/build/libtarvold_core.a -o build-base/bench-cycle
  base=(--base build-base/build/tarvold)
fi

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(uname -sr)"
echo "tools: $(tio --version | head -n 1), $(strace -V | head -n 1)"
build/bench/tarvold-bench "${base[@]}" "$@"
build/bench/tarvold-export-bench "$@"

# Instructions for one cycle: the difference between 2,000 and 1,000 cycles,
# stdout the null device, the log a file in a fresh folder.
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
collected() {
  rm -f "$log_dir/log.txt"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" "$2" "$3" "$log_dir/log.txt" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
drivers=("tarvold build/bench/bench-cycle")
[ -n "$base_commit" ] && drivers+=("$(build-base/build/tarvold /V | cut -d' ' -f2) build-base/bench-cycle")
for kind in record full raw; do
  for driver in "${drivers[@]}"; do
    read -r tool path <<<"$driver"
    one=$(collected "$path" "$kind" 1000)
    two=$(collected "$path" "$kind" 2000)
    case $kind in
      record) what="a record read (23 bytes)" ;;
      full) what="a full read (239 bytes)" ;;
      raw) what="a raw read (20 bytes)" ;;
    esac
    printf '%-60s %-8s %s\n' "instructions per receive cycle, $what" "$tool" $(( (two - one) / 1000 ))
  done
done

# Ctrl+C to the exit of the Windows build under wine, on a silent line.
if [ -f build-win/tarvold.exe ]; then
  if command -v wine >/dev/null; then
    cmake --build build -j"$(nproc)" --target tarvold-wine-stop-bench >/dev/null
    build/bench/tarvold-wine-stop-bench build-win/tarvold.exe
  else
    printf '%-60s %-8s %s\n' "Ctrl+C to exit under wine, silent line" tarvold "none: wine is not installed"
  fi
else
  printf '%-60s %-8s %s\n' "Ctrl+C to exit under wine, silent line" tarvold "none: build-win/tarvold.exe not built"
fi

# The reconnect on a real USB unplug: the package in a Debian guest under
# QEMU, an FTDI adapter unplugged and plugged in again (tests/vm/run.sh; one
# re-plug a run, from device_add to the first record in the log).
if [ "${1:-}" != --quick ]; then
  # cpack speaks on stderr too; shown only when the packaging fails.
  scripts/package.sh >build/package.log 2>&1 || { cat build/package.log >&2; exit 1; }
  scripts/setup.sh vm
  status=0
  tests/vm/run.sh build-deb/tarvold_*.deb build/vm >build/vm-bench.log 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    value=$(sed -n 's/^reconnect: USB .* tarvold *//p' build/vm-bench.log)
  else
    value="none: $(grep -m1 -E '^(SKIPPED|FAIL)' build/vm-bench.log || echo "tests/vm/run.sh ended with status $status")"
  fi
  printf '%-60s %-8s %s\n' "reconnect: USB device_add to record logged (ms)" tarvold "$value"
fi
