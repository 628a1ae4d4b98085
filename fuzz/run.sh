#!/usr/bin/env bash
# Builds the fuzz targets with clang (address and undefined-behaviour
# sanitizers) and runs each for SECONDS (default 60), all at once, starting
# from the committed seeds. Fails on any crash, leak or sanitizer report.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/setup.sh test
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for target in cmdline cycle filename; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  (cd "$work" && exec "$OLDPWD/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=2048 "$work/$target" >"$work/$target.log" 2>&1) &
  pids+=($!)
done
failed=0
for k in 0 1 2; do
  wait "${pids[$k]}" || failed=1
done
printf '%-10s %14s %12s %s\n' target executions "exec/s" result
for target in cmdline cycle filename; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target.log")
  if grep -q -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|deadly signal' "$work/$target.log"; then
    result="CRASH"; failed=1
    grep -m 20 -E 'ERROR|runtime error|SUMMARY|Test unit written' "$work/$target.log" >&2 || true
  else
    result="ok, no crash"
  fi
  printf '%-10s %14s %12s %s\n' "$target" "${execs:-?}" "${rate:-?}" "$result"
done
exit "$failed"
