#!/usr/bin/env bash
# Debian's own checkers on the built package: lintian (no errors, no warnings
# at its default level) and hardening-check on every binary in it. Either
# complaining fails the run; their output stays on the screen.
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

dpkg-deb -x "$deb" "$work/root"
binaries=0
while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    hardening-check --nocfprotection "$f" || { echo "FAIL: hardening-check complains about ${f#"$work/root"}"; exit 1; }
    binaries=$((binaries + 1))
  fi
done < <(find "$work/root" -type f -print0)
[ "$binaries" -gt 0 ] || { echo "FAIL: no binary in $deb"; exit 1; }
echo "package checks passed: $deb ($binaries binaries)"
