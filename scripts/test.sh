#!/usr/bin/env bash
# Installs what is missing, then builds and runs the tests, stage by stage:
#   scripts/test.sh [STAGE...]    every stage, in this order, when none is named
#   lint         every shell script in the tree, shellcheck clean
#   unit         build/: the unit tests
#   e2e          build/: the end-to-end tests on pseudo-terminals (libfaketime, the soak)
#   wine         build-win/: tarvold.exe, cross-built with mingw-w64, tested under wine
#   notest       build-notest/: the program alone, as on a system where the tests cannot build
#   asan         build-asan/: the unit and end-to-end tests under the address and
#                undefined-behaviour sanitizers
#   fuzz         build-fuzz/: the libFuzzer targets, run for a minute each
#   package      build-deb*/: the Debian packages (amd64, arm64, armhf), each checked by lintian
#                and hardening-check; the Windows zip; the amd64 one installed and tried (as root)
#   vm           build/vm/: a Debian guest under QEMU with the package installed: real serial
#                drivers, a real USB unplug and systemd (tests/vm/run.sh)
#   cross-arm64  build-arm64/: the arm64 cross build, its unit and end-to-end tests under qemu-user
#   cross-armhf  build-armhf/: the same for armhf (32-bit, with a 64-bit time_t)
#   cross        both of them
#   vm-arm64     build/vm-arm64/: an arm64 guest (tests/vm/run-arm64.sh) with the arm64 package and
#                the end-to-end tests qemu-user cannot run
# Each stage's result and time go into one summary line at the end; a
# skipped stage (status 77) says its reason there. Any failed stage fails
# the run, after the others have run. The wine stage runs beside the
# stages after it.
# The stages and their helpers are called by name ("stage_$stage").
# shellcheck disable=SC2317
set -euo pipefail
cd "$(dirname "$0")/.."

all=(lint unit e2e wine notest asan fuzz package vm cross-arm64 cross-armhf vm-arm64)
stages=()
for name in "$@"; do
  case "$name" in
    cross) stages+=(cross-arm64 cross-armhf) ;;
    *) [[ " ${all[*]} " == *" $name "* ]] || { echo "usage: scripts/test.sh [${all[*]} cross]" >&2; exit 2; }
       stages+=("$name") ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=("${all[@]}")
jobs=$(nproc)
run_id=$$

# A stage's output goes to the screen and to its log; "SKIPPED: reason"
# there is the reason the summary gives.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

skipOn77() { # runs the command; its 77 (skipped) ends the stage as skipped
  local status=0
  "$@" || status=$?
  [ "$status" -ne 77 ] || exit 77
  return "$status"
}

# What several stages need, made once a run (and incrementally).
nativeBuild() {
  [ -f "build/.test-sh.$run_id" ] && return 0
  windowsBuild
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLD_WINDOWS_EXE="$PWD/build-win/tarvold.exe" >/dev/null
  cmake --build build -j"$jobs"
  touch "build/.test-sh.$run_id"
}
windowsBuild() {
  [ -f "build-win/.test-sh.$run_id" ] && return 0
  scripts/setup.sh test
  cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-win -j"$jobs"
  touch "build-win/.test-sh.$run_id"
}
packages() {
  [ -f "build-deb/.test-sh.$run_id" ] && return 0
  scripts/setup.sh cross
  scripts/package.sh >/dev/null
  touch "build-deb/.test-sh.$run_id"
}
ctestIn() { # DIR CTEST-ARGS...
  local dir=$1
  shift
  (cd "$dir" && ctest -j"$jobs" --output-on-failure "$@")
}
# The arm cross builds: the tool chain, the build, then the unit and
# end-to-end suites with every target program under qemu-user.
crossStage() { # ARCH TOOLCHAIN
  scripts/setup.sh cross
  [ -f /proc/sys/fs/binfmt_misc/status ] ||
    { echo "SKIPPED: binfmt_misc is not mounted here: the tests cannot start the target's programs"; exit 77; }
  [ -n "$(command -v "qemu-$3-static")" ] ||
    { echo "SKIPPED: no qemu-$3-static (qemu-user-static, scripts/setup.sh cross)"; exit 77; }
  cmake -S . -B "build-$1" -DCMAKE_TOOLCHAIN_FILE="cmake/$2.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "build-$1" -j"$jobs"
  ctestIn "build-$1" -L 'unit|e2e'
}

stage_lint() {
  scripts/setup.sh test
  # Every shell script in the tree (found by its #! line, so a new one is
  # not missed), shellcheck clean: any finding fails the run.
  local shell_scripts
  mapfile -t shell_scripts < <(find . \( -path './build*' -o -path ./.git -o -path ./logs \) -prune -o -type f \
    -exec awk 'FNR == 1 && /^#!.*[\/ ](ba)?sh( |$)/ { print FILENAME } { nextfile }' {} + | sort)
  shellcheck "${shell_scripts[@]}"
  echo "shellcheck: ${#shell_scripts[@]} scripts, no finding"
}
stage_unit() { nativeBuild; ctestIn build -L unit; }
stage_e2e() { nativeBuild; ctestIn build -LE 'unit|wine'; }
stage_wine() { nativeBuild; ctestIn build -L wine; }
stage_notest() {
  # Without the tests (no GoogleTest needed), as macOS and the BSDs build it.
  cmake -S . -B build-notest -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-notest -j"$jobs"
}
stage_asan() {
  scripts/setup.sh test
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARVOLD_SANITIZE=ON >/dev/null
  cmake --build build-asan -j"$jobs"
  # libfaketime cannot be preloaded ahead of the sanitizer runtime; the wine tests have no sanitized binary.
  ctestIn build-asan -LE 'faketime|soak|wine'
}
stage_fuzz() { scripts/setup.sh test; fuzz/run.sh 60; } # under the sanitizers, a minute each (all at once)
stage_package() {
  # The downloads: each Debian package judged by lintian and
  # hardening-check, the Windows zip's content and the exe's resources;
  # then the amd64 package installed into this machine, run from PATH and
  # as its unit would run it, removed.
  nativeBuild
  packages
  local deb
  for deb in build-deb*/tarvold_*.deb; do
    tests/deb_checks.sh "$deb"
  done
  tests/zip_test.sh build-win/tarvold-*-win64.zip
  skipOn77 tests/package_test.sh build-deb/tarvold_*_amd64.deb build/tarvold-sim
}
stage_vm() { # SKIPPED (77) where QEMU or the guest's root cannot be had
  scripts/setup.sh vm
  packages
  skipOn77 tests/vm/run.sh build-deb/tarvold_*_amd64.deb build/vm
}
stage_cross-arm64() { crossStage arm64 aarch64-linux-gnu aarch64; }
stage_cross-armhf() { crossStage armhf arm-linux-gnueabihf arm; }
stage_vm-arm64() { # SKIPPED (77) where QEMU or the guest's root cannot be had
  scripts/setup.sh vm
  scripts/setup.sh cross
  packages
  # The arm64 build's end-to-end tests, for those qemu-user cannot run.
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-arm64 -j"$jobs" --target e2e_tests
  skipOn77 tests/vm/run-arm64.sh build-deb-arm64/tarvold_*_arm64.deb build/vm-arm64 build-arm64
}

# A stage's result for the summary, from its status and its log.
declare -A results
result() { # STAGE STATUS SECONDS
  local took="$3 s" reason
  case "$2" in
    0) results[$1]="$1 passed ($took)" ;;
    77) reason=$(sed -n 's/^.*SKIPPED: //p' "$logs/$1.log" | tail -n 1)
        results[$1]="$1 SKIPPED: ${reason:-no reason given} ($took)" ;;
    *) results[$1]="$1 FAILED ($took)"; failed=1 ;;
  esac
}
runStage() { ( set -euo pipefail; "stage_$1" ); }

# The wine cases run one at a time and mostly wait for wine: with other
# stages after them they run beside those, and their log is shown at the
# end. Their build is made first, in the foreground.
failed=0
background=""
for stage in "${stages[@]}"; do
  if [ "$stage" = wine ] && [ "$stage" != "${stages[-1]}" ]; then
    echo "=== stage wine (beside the stages after it; its log at the end)"
    set +e
    (set -euo pipefail; nativeBuild)
    status=$?
    set -e
    [ "$status" -eq 0 ] || { result wine "$status" 0; continue; }
    wine_started=$SECONDS
    (set +e; runStage wine >"$logs/wine.log" 2>&1; echo "$? $((SECONDS - wine_started))" >"$logs/wine.status") &
    background=$!
    continue
  fi
  echo "=== stage $stage"
  started=$SECONDS
  # -e off here, so that it holds inside the stage (a command on the left
  # of || would turn it off there).
  set +e
  runStage "$stage" 2>&1 | tee "$logs/$stage.log"
  status=${PIPESTATUS[0]}
  set -e
  result "$stage" "$status" "$((SECONDS - started))"
done
if [ -n "$background" ]; then
  wait "$background" || true
  echo "=== stage wine (its log)"
  cat "$logs/wine.log"
  read -r status took <"$logs/wine.status" || { status=1; took=0; }
  result wine "$status" "$took"
fi
summary=()
for stage in "${stages[@]}"; do
  summary+=("${results[$stage]}")
done
summary_line=$(printf '%s; ' "${summary[@]}")
echo "summary: ${summary_line%; } (${SECONDS} s in all)"
exit "$failed"
