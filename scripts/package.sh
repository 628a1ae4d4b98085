#!/usr/bin/env bash
# Builds the Debian package: build-deb/tarvold_<version>_<arch>.deb
# (the binary, the plot command, the systemd unit, the man page, the README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
cmake --build build-deb -j"$(nproc)" --target tarvold >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)
ls build-deb/tarvold_*.deb
