#!/usr/bin/env bash
# tarvold-plot on a fixture day (record lines, raw lines, the first file after
# a midnight rotation) gives a sane PNG; an empty log gives a clear refusal.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plot="$here/../tools/tarvold-plot"
if ! command -v gnuplot >/dev/null; then
  echo "SKIPPED: gnuplot is not installed (Debian package gnuplot-nox)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$("$plot" "$here/fixtures/plot-day.txt" "$work/day.png")
[ "$out" = "$work/day.png" ] || { echo "FAIL: printed '$out'"; exit 1; }
signature=$(head -c 8 "$work/day.png" | od -An -tx1 | tr -d ' \n')
[ "$signature" = 89504e470d0a1a0a ] || { echo "FAIL: not a PNG ($signature)"; exit 1; }
size=$(head -c 24 "$work/day.png" | tail -c 8 | od -An -tu1 | tr -s ' ' | sed 's/^ //')
[ "$size" = "0 0 4 176 0 0 2 88" ] || { echo "FAIL: not 1200x600 ($size)"; exit 1; }
bytes=$(wc -c <"$work/day.png")
if [ "$bytes" -le 10000 ] || [ "$bytes" -ge 2000000 ]; then
  echo "FAIL: $bytes bytes"; exit 1
fi

# The first file of a midnight rotation can be left empty: nothing to draw.
: >"$work/02062359.txt"
if "$plot" "$work/02062359.txt" "$work/empty.png" 2>"$work/err"; then
  echo "FAIL: an empty log was drawn"; exit 1
fi
grep -q 'holds no record lines' "$work/err" || { echo "FAIL: $(cat "$work/err")"; exit 1; }
[ ! -e "$work/empty.png" ] || { echo "FAIL: an empty log left a picture"; exit 1; }

# A Windows log (CR LF) reads the same.
sed 's/$/\r/' "$here/fixtures/plot-day.txt" >"$work/crlf.txt"
"$plot" "$work/crlf.txt" "$work/crlf.png" >/dev/null
[ -s "$work/crlf.png" ] || { echo "FAIL: no picture from a CR LF log"; exit 1; }
# A quote in the file names does not break the plot.
cp "$here/fixtures/plot-day.txt" "$work/it's a day.txt"
"$plot" "$work/it's a day.txt" "$work/it's.png" >/dev/null
[ -s "$work/it's.png" ] || { echo "FAIL: no picture for a name with a quote"; exit 1; }
echo "1 passed, 0 failed"
