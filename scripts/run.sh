#!/usr/bin/env bash
# Builds the logger and runs it. Press F (capital) to stop.
#   scripts/run.sh                  picks the device and logs it into logs/
#   scripts/run.sh OPTION...        tarvold OPTION..., unchanged
# Options go to tarvold as they are and tarvold says which port it opens
# ("Com Port: ..."); this script reads none of them. Without options it logs
# the first USB serial adapter attached (/dev/ttyUSB*, /dev/ttyACM*), with /R
# so that an unplug waits for the adapter instead of ending the run, else
# the simulated device on a pseudo-terminal. TARVOLD_SIMULATE=1 takes the
# simulator even with an adapter attached; any options then follow its /D
# and /P, and tarvold's own option rules decide.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tarvold tarvold-sim >/dev/null

simulate=${TARVOLD_SIMULATE:-0}
if [ "$simulate" != 1 ]; then
  [ $# -eq 0 ] || exec build/tarvold "$@"
  for device in /dev/ttyUSB* /dev/ttyACM*; do
    if [ -c "$device" ]; then
      mkdir -p logs
      echo "Logging the attached device $device (TARVOLD_SIMULATE=1 uses the simulator instead)"
      exec build/tarvold /D "$device" /P logs/ /R
    fi
  done
fi

# The simulator prints its device path first; what it receives goes to logs/simulator.txt.
mkdir -p logs
coproc SIM { exec build/tarvold-sim 2>logs/simulator.txt; }
trap 'kill "${SIM_PID:-}" 2>/dev/null || true' EXIT
read -r -t 10 device <&"${SIM[0]}" || { echo "the simulated device did not start" >&2; exit 1; }
echo "Simulated device on $device"
build/tarvold /D "$device" /P logs/ "$@"
