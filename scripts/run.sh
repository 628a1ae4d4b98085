#!/usr/bin/env bash
# Builds the logger and runs it. With /D or /C among the options it opens that
# port. Otherwise it logs into logs/ from the first USB serial adapter that is
# attached (/dev/ttyUSB*, /dev/ttyACM*), or, when none is (or with
# TARVOLD_SIMULATE=1), from the simulated device on a pseudo-terminal.
# Press F (capital) to stop.
#   scripts/run.sh
#   scripts/run.sh /D /dev/ttyUSB0 /P logs/ /S _A
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tarvold tarvold-sim >/dev/null

# /D or /C given: that port. A path such as /dev/... is a value, not an option.
for arg in "$@"; do
  case "$arg" in
    /?*/*) ;;
    /[DdCc]*) exec build/tarvold "$@" ;;
  esac
done

mkdir -p logs
if [ "${TARVOLD_SIMULATE:-0}" != 1 ]; then
  for device in /dev/ttyUSB* /dev/ttyACM*; do
    if [ -c "$device" ]; then
      echo "Logging the attached device $device (TARVOLD_SIMULATE=1 uses the simulator instead)"
      exec build/tarvold /D "$device" /P logs/ "$@"
    fi
  done
fi
# The simulator prints its device path first; what it receives goes to logs/simulator.txt.
coproc SIM { exec build/tarvold-sim 2>logs/simulator.txt; }
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r -t 10 device <&"${SIM[0]}" || { echo "the simulated device did not start" >&2; exit 1; }
echo "Simulated device on $device"
build/tarvold /D "$device" /P logs/ "$@"
