#!/usr/bin/env bash
# Installs the .deb into this machine, runs the installed logger from PATH,
# checks its man page and verifies the systemd unit, then removes it again.
# Needs root (it is a real dpkg -i); exits 77 (skipped) without it.
set -euo pipefail
deb=$(ls "${1:?usage: package_test.sh DEB}")
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a package needs root"
  exit 77
fi
trap 'dpkg -r tarvold >/dev/null 2>&1 || true' EXIT

dpkg -i "$deb" >/dev/null
[ "$(command -v tarvold)" = /usr/bin/tarvold ] || { echo "FAIL: tarvold is not on PATH"; exit 1; }
help=$(cd /tmp && tarvold /H)
grep -q '^/C : port number\.$' <<<"$help" || { echo "FAIL: tarvold /H printed: $help"; exit 1; }
[ -x /usr/bin/tarvold-plot ] || { echo "FAIL: no tarvold-plot"; exit 1; }
dpkg -L tarvold | grep -q '/man1/tarvold.1' || { echo "FAIL: no man page in the package"; exit 1; }
unit=$(dpkg -L tarvold | grep 'tarvold@.service$')
if command -v systemd-analyze >/dev/null; then
  # Verify one instance of the template; man pages may be left out of minimal systems.
  work=$(mktemp -d)
  cp "$unit" "$work/tarvold@ttyS0.service"
  (cd "$work" && systemd-analyze verify --man=no "$work/tarvold@ttyS0.service")
  rm -rf "$work"
  echo "unit verified: $unit"
else
  echo "SKIPPED unit check: systemd-analyze is not installed (Debian package systemd)"
fi
echo "package test passed: $deb"
