#!/usr/bin/env bash
# Debian's own checkers on the built package: lintian (no errors, no warnings
# at its default level) and hardening-check on every binary in it. Either
# complaining fails the run; their output stays on the screen. The package
# is for amd64, arm64 or armhf, its binaries stripped and of that
# architecture.
# Control-flow protection is left out: Debian 12's own start files carry no
# CET note, so even `int main(){}` built with -fcf-protection fails that line.
set -euo pipefail
deb=$(ls "${1:?usage: deb_checks.sh DEB}")
for tool in lintian hardening-check; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh test)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "lintian $deb"
# Root is warned about on stderr; the tags go to stdout.
lintian --fail-on error,warning "$deb" 2>"$work/lintian.err" || {
  cat "$work/lintian.err"; echo "FAIL: lintian complains about $deb"; exit 1; }
grep -v 'running with root privileges' "$work/lintian.err" || true

# Every binary is of the package's own architecture and stripped (a
# cross build's cpack once labelled aarch64 binaries amd64).
arch=$(dpkg-deb -f "$deb" Architecture)
case "$arch" in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  armhf) machine="ARM" ;;
  *) echo "FAIL: $deb is for $arch, not amd64, arm64 or armhf"; exit 1 ;;
esac
[[ "$deb" == *_"$arch".deb ]] || { echo "FAIL: $deb is named for another architecture than its $arch"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>= ' || { echo "FAIL: $deb does not depend on libc6"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
binaries=0
while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    got=$(readelf -h "$f" | sed -n 's/^ *Machine: *//p')
    [ "$got" = "$machine" ] || { echo "FAIL: ${f#"$work/root"} is for $got in a package for $arch"; exit 1; }
    ! readelf -S -W "$f" | grep -Eq ' \.(symtab|debug_info) ' || { echo "FAIL: ${f#"$work/root"} is not stripped"; exit 1; }
    hardening-check --nocfprotection "$f" || { echo "FAIL: hardening-check complains about ${f#"$work/root"}"; exit 1; }
    binaries=$((binaries + 1))
  fi
done < <(find "$work/root" -type f -print0)
[ "$binaries" -gt 0 ] || { echo "FAIL: no binary in $deb"; exit 1; }
echo "package checks passed: $deb ($binaries binaries)"
