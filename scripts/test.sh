#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   build/       the Linux build: unit tests and end-to-end tests on pseudo-terminals
#   build-asan/  the same under the address and undefined-behaviour sanitizers
#   build-win/   tarvold.exe, cross-built with mingw-w64 and tested under wine
#   build-notest/ the program alone, as on a system where the tests cannot build
#   build-fuzz/  the libFuzzer targets, run for a minute each
#   build-deb/   the Debian package, checked by lintian and hardening-check, installed and tried (as root)
#   build/vm/    a Debian guest under QEMU with the package installed: real serial drivers,
#                a real USB unplug and systemd (tests/vm/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
scripts/setup.sh vm
jobs=$(nproc)

# Every shell script in the tree (found by its #! line, so a new one is not
# missed), shellcheck clean: any finding fails the run.
mapfile -t shell_scripts < <(find . \( -path './build*' -o -path ./.git -o -path ./logs \) -prune -o -type f \
  -exec awk 'FNR == 1 && /^#!.*[\/ ](ba)?sh( |$)/ { print FILENAME } { nextfile }' {} + | sort)
shellcheck "${shell_scripts[@]}"
echo "shellcheck: ${#shell_scripts[@]} scripts, no finding"

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win -j"$jobs"

# Without the tests (no GoogleTest needed), as macOS and the BSDs build it.
cmake -S . -B build-notest -DBUILD_TESTING=OFF >/dev/null
cmake --build build-notest -j"$jobs"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLD_WINDOWS_EXE="$PWD/build-win/tarvold.exe" >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest -j"$jobs" --output-on-failure)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARVOLD_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
# libfaketime cannot be preloaded ahead of the sanitizer runtime; the wine tests have no sanitized binary.
(cd build-asan && ctest -j"$jobs" --output-on-failure -LE 'faketime|soak|wine')

# Fuzz targets under the sanitizers, a minute each (all at once).
fuzz/run.sh 60

# The downloads: the Debian package judged by lintian and hardening-check,
# the Windows zip's content and the exe's resources; then the package
# installed into this machine, run from PATH and as its unit would run it,
# removed.
scripts/package.sh >/dev/null
tests/deb_checks.sh build-deb/tarvold_*.deb
tests/zip_test.sh build-win/tarvold-*-win64.zip
status=0
tests/package_test.sh build-deb/tarvold_*.deb build/tarvold-sim || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
# The package in a guest; SKIPPED (77) where QEMU or the guest's root cannot be had.
status=0
tests/vm/run.sh build-deb/tarvold_*.deb build/vm || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
