#!/usr/bin/env bash
# Benchmark: latency, idle cost and throughput on a pseudo-terminal beside
# tio and cat, and instructions per receive cycle under callgrind.
#   bench/run.sh [--quick]     (the full run takes about five minutes)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tarvold tarvold-bench bench-cycle >/dev/null

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), $(uname -sr)"
echo "tools: $(tio --version | head -n 1)"
build/bench/tarvold-bench "$@"

# Instructions for one cycle: the difference between 2,000 and 1,000 cycles.
collected() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null build/bench/bench-cycle "$1" "$2" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for kind in record raw; do
  one=$(collected "$kind" 1000)
  two=$(collected "$kind" 2000)
  printf '%-52s %-8s %s\n' "instructions per receive cycle, $kind read" tarvold $(( (two - one) / 1000 ))
done
