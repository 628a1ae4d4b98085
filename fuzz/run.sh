#!/usr/bin/env bash
# Builds the fuzz targets named in fuzz/targets with clang (address and
# undefined-behaviour sanitizers) and runs each for SECONDS (default 60), all
# at once, starting from the committed seeds. Fails on any crash, leak or
# sanitizer report. What a target finds (crash-*, leak-*, timeout-*, oom-*)
# and its log stay in build-fuzz/artifacts/TARGET/, and their paths are
# printed; the seeds in fuzz/corpus/ are not touched.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
mapfile -t targets < fuzz/targets

scripts/setup.sh test
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null

# The corpus a run grows is scratch; the findings are not.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$PWD/build-fuzz/artifacts
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target" "$artifacts/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  (cd "$work" && exec "$OLDPWD/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$artifacts/$target/" "$work/$target" \
      >"$artifacts/$target/fuzz.log" 2>&1) &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
printf '%-10s %14s %12s %s\n' target executions "exec/s" result
for target in "${targets[@]}"; do
  log=$artifacts/$target/fuzz.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if grep -q -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:|deadly signal' "$log"; then
    result="CRASH"; failed=1
    grep -m 20 -E 'ERROR|runtime error|SUMMARY' "$log" >&2 || true
  else
    result="ok, no crash"
  fi
  printf '%-10s %14s %12s %s\n' "$target" "${execs:-?}" "${rate:-?}" "$result"
done
# Every input a target wrote this run, where it stays.
for target in "${targets[@]}"; do
  sed -n "s|^.*Test unit written to \\(.*\\)\$|input kept: \\1 (replay: build-fuzz/fuzz/fuzz_$target \\1)|p" \
    "$artifacts/$target/fuzz.log"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz logs and findings: $artifacts/" >&2
fi
exit "$failed"
