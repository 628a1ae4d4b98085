#!/usr/bin/env bash
# tarvold-plot on fixture logs: one panel per value named by the token before
# it, a changing state in a panel of its own, gaps kept as gaps, port losses
# shaded, x labels that fit the span, raw lines and split records counted, the
# hour a DST fall-back repeats drawn as one piece; a 1200x600 PNG each time.
# It keeps its data and gnuplot commands (-k), and the checks read them. Also:
# an empty log is refused, CR LF logs, gzip'd days and several files read the
# same, quotes in names do no harm, raw lines that start like records are no
# records. The data comes from tarvold-export: TARVOLD_EXPORT names the one
# built (ctest sets it), else the one beside tarvold-plot or on PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plot="$here/../tools/tarvold-plot"
fixtures="$here/fixtures"
if ! command -v gnuplot >/dev/null; then
  echo "SKIPPED: gnuplot is not installed (Debian package gnuplot-nox)"
  exit 77
fi
# The fixtures' local stamps are Berlin's (plot-dst.txt is its autumn change).
export TZ=Europe/Berlin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 passed=0
fail() { echo "FAIL: $case_name: $*"; failed=$((failed + 1)); }

# A 1200x600 PNG.
isPicture() {
  local signature size
  signature=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
  size=$(head -c 24 "$1" | tail -c 8 | od -An -tu1 | tr -s ' ' | sed 's/^ //')
  [ "$signature" = 89504e470d0a1a0a ] && [ "$size" = "0 0 4 176 0 0 2 88" ]
}
# What the kept gnuplot commands draw: the panel names, the shaded spans, the
# x label format, the title.
panelNames() { sed -n "s/^set ylabel '\(.*\)'$/\1/p" "$1/plot.gp" | paste -sd ' '; }
plotCount() { grep -c '^plot ' "$1/plot.gp"; }
layout() { sed -n 's/^set multiplot layout \([0-9]*,[0-9]*\) .*/\1/p' "$1/plot.gp"; }
shaded() {
  sed -n "s/^set object [0-9]* rectangle from '\([^']*\)', graph 0 to \(graph 1\|'\([^']*\)'\), graph 1 .*/\1\/\3/p" "$1/plot.gp" |
    sed 's|/$|/end|' | paste -sd ' '
}
xFormat() { sed -n "s/^set format x '\(.\+\)' timedate$/\1/p" "$1/plot.gp"; }
title() { sed -n "s/^set multiplot .* title '\(.*\)' margins .*/\1/p" "$1/plot.gp"; }
# Pieces of curve: runs of data lines between empty lines.
pieces() { awk 'NF && !inside { n++ } { inside = NF > 0 } END { print n + 0 }' "$1/data"; }
points() { grep -c . "$1/alone" || true; }

# Each case: fixture | options | panels | pieces of curve | points alone | shaded
# spans | x labels | the title after the file name | what the case shows.
while IFS='|' read -r fixture options panels npieces npoints spans format heading case_name; do
  kept="$work/kept-$passed-$failed"
  read -ra extra <<<"$options"
  if ! "$plot" "${extra[@]}" -k "$kept" -o "$work/case.png" "$fixtures/$fixture" >"$work/printed" 2>"$work/err"; then
    fail "tarvold-plot failed: $(cat "$work/err")"; continue
  fi
  before=$failed
  [ "$(cat "$work/printed")" = "$work/case.png" ] || fail "printed '$(cat "$work/printed")'"
  isPicture "$work/case.png" || fail "not a 1200x600 PNG"
  [ "$(panelNames "$kept")" = "$panels" ] || fail "panels '$(panelNames "$kept")', not '$panels'"
  count=$(wc -w <<<"$panels")
  [ "$(plotCount "$kept")" = "$count" ] || fail "$(plotCount "$kept") plots for $count panels"
  [ "$(layout "$kept")" = "$count,1" ] || fail "layout '$(layout "$kept")'"
  [ "$(pieces "$kept")" = "$npieces" ] || fail "$(pieces "$kept") pieces of curve, not $npieces"
  [ "$(points "$kept")" = "$npoints" ] || fail "$(points "$kept") points alone, not $npoints"
  [ "$(shaded "$kept")" = "$spans" ] || fail "shaded '$(shaded "$kept")', not '$spans'"
  [ "$(xFormat "$kept")" = "$format" ] || fail "x labels '$(xFormat "$kept")', not '$format'"
  [ "$(title "$kept")" = "$fixture: $heading" ] || fail "title '$(title "$kept")'"
  [ "$failed" -gt "$before" ] || passed=$((passed + 1))
done <<'CASES'
plot-day.txt||CPS A B|1|0||%H:%M|7 record lines drawn; left out: 2 raw lines|records about an hour apart; raw lines and a raw line's second line left out
plot-gap.txt||CPS A B|3|1||%H:%M:%S|40 record lines drawn, 2 gaps|records a second apart, 21 s of silence with one record in it: two gaps, that record a point
plot-gap.txt|-g 30|CPS A B|1|0||%H:%M:%S|40 record lines drawn|with -g 30 a pause of 11 s is no gap
plot-outage.txt||CPS A B|2|0|2026-12-22T05:00:00/2026-12-22T05:00:03 2026-12-22T05:00:31/end|%H:%M:%S|24 record lines drawn, 2 port losses (shaded)|a port loss breaks the curve though the pause is short; a loss without its return lasts to the end
plot-two-days.txt||CPS A B|2|0||%d.%m. %H:%M|72 record lines drawn, 1 gap|an evening and the next morning: the night is a gap, the labels carry the date
plot-one.txt||CPS A B|1|1||%H:%M:%S|1 record line drawn|a single record is drawn as a point
plot-years.txt||CPS A B|2|0||%d.%m.%Y|14 record lines drawn, 1 gap; left out: 4 raw lines|a file a year later appended to (same name): a gap of a year, dates on the axis
plot-raw.txt||CPS A B|1|0||%H:%M:%S|6 record lines drawn; left out: 2 raw lines and 1 split record|raw lines shaped almost like records (a token over 11 characters; a CR inside an LF log's line) and a record with empty slots left out
plot-counter.txt||CPS CPM uSv/hr state|1|0||%H:%M:%S|9 record lines drawn; left out: 1 raw line and 1 split record|a counter's records (/T iso stamps): each value named by the token before it, SLOW/FAST/INST in a panel, the split record left out
plot-dst.txt||CPS A B|1|0||%H:%M|21 record lines drawn|Berlin's autumn change: 02:59 summer time, then 02:00 winter time, one piece
plot-dst.txt|--tz UTC|CPS A B|2|0||%H:%M|21 record lines drawn, 1 gap|--tz goes to tarvold-export: read as UTC, the change is a step back in time, a gap
CASES

# A raw line that starts like a record gives no values: its 123456789012 is
# not drawn in panel CPS.
before=$failed case_name="raw lines that start like records"
"$plot" -k "$work/raw" -o "$work/raw.png" "$fixtures/plot-raw.txt" >/dev/null
highest=$(awk 'NF { print $2 }' "$work/raw/data" | sort -n | tail -n 1)
[ "$highest" = 9 ] || fail "the highest CPS is $highest, not 9"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

# The counter: CPM is the value after "CPM," (15 to 20), never the split
# record's 59 or the 596 the device sent; the states in the order seen.
before=$failed case_name="the counter's values and states"
"$plot" -k "$work/counter" -o "$work/counter.png" "$fixtures/plot-counter.txt" >/dev/null
cpm=$(awk 'NF { print $3 }' "$work/counter/data" | sort -n | sed -n '1p;$p' | paste -sd ' ')
[ "$cpm" = "15 20" ] || fail "CPM from $cpm, not 15 to 20"
states=$(awk '{ print $2 }' "$work/counter/statenames" | paste -sd ' ')
[ "$states" = "SLOW FAST INST" ] || fail "states '$states'"
grep -q "^set ytics ('SLOW' 1, 'FAST' 2, 'INST' 3)\$" "$work/counter/plot.gp" || fail "no state tics in plot.gp"
[ "$(grep -c . "$work/counter/states")" = 9 ] || fail "$(grep -c . "$work/counter/states") states drawn, not 9"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

# The DST day: the times go on in order, a minute apart, across the change;
# shown at the first line's offset (summer time), winter time's 02:00 is 03:00.
before=$failed case_name="the DST day in order"
"$plot" -k "$work/dst" -o "$work/dst.png" "$fixtures/plot-dst.txt" >/dev/null
order=$(awk 'NF { print $1 }' "$work/dst/data" | sort -c 2>&1 && echo sorted)
[ "$order" = sorted ] || fail "the times are out of order: $order"
awk 'NF { print $1 }' "$work/dst/data" | sed -n '10,11p' | paste -sd ' ' >"$work/dst/turn"
[ "$(cat "$work/dst/turn")" = "2026-10-25T02:59:00 2026-10-25T03:00:00" ] || fail "across the change: $(cat "$work/dst/turn")"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

before=$failed case_name="the first form, LOGFILE OUT.png"
out=$("$plot" "$fixtures/plot-day.txt" "$work/day.png")
[ "$out" = "$work/day.png" ] || fail "printed '$out'"
isPicture "$work/day.png" || fail "not a 1200x600 PNG"
bytes=$(wc -c <"$work/day.png")
if [ "$bytes" -le 10000 ] || [ "$bytes" -ge 2000000 ]; then
  fail "$bytes bytes"
fi
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

# The first file of a midnight rotation can be left empty: nothing to draw.
before=$failed case_name="an empty log"
: >"$work/02062359.txt"
if "$plot" "$work/02062359.txt" "$work/empty.png" 2>"$work/err"; then
  fail "it was drawn"
fi
grep -q 'holds no record lines' "$work/err" || fail "$(cat "$work/err")"
[ ! -e "$work/empty.png" ] || fail "it left a picture"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

# Same data, other shapes: a Windows log (CR LF); a gzip'd day; the two days
# as the two files of a midnight rotation.
before=$failed case_name="a CR LF log; a gzip'd day; two files"
gzip -c "$fixtures/plot-day.txt" >"$work/day.txt.gz"
"$plot" -k "$work/plain" -o "$work/plain.png" "$fixtures/plot-day.txt" >/dev/null
"$plot" -k "$work/gz" -o "$work/gz.png" "$work/day.txt.gz" >/dev/null
# Without -o the picture is the day's name, .txt.gz (or .txt) replaced by .png.
printed=$("$plot" "$work/day.txt.gz")
[ "$printed" = "$work/day.png" ] || fail "a gzip'd day without -o is drawn to '$printed', not day.png"
for kept in data names meta; do
  cmp -s "$work/plain/$kept" "$work/gz/$kept" || fail "a gzip'd day reads otherwise ($kept)"
done
for fixture in plot-outage plot-raw; do
  "$plot" -k "$work/lf" -o "$work/lf.png" "$fixtures/$fixture.txt" >/dev/null
  sed 's/$/\r/' "$fixtures/$fixture.txt" >"$work/crlf.txt"
  "$plot" -k "$work/crlf" -o "$work/crlf.png" "$work/crlf.txt" >/dev/null
  for kept in data outages names meta; do
    cmp -s "$work/lf/$kept" "$work/crlf/$kept" || fail "a CR LF log reads otherwise ($fixture: $kept)"
  done
done
"$plot" -k "$work/lf" -o "$work/lf.png" "$fixtures/plot-two-days.txt" >/dev/null
grep '^21\.' "$fixtures/plot-two-days.txt" >"$work/12211800.txt"
grep '^22\.' "$fixtures/plot-two-days.txt" >"$work/12220000.txt"
"$plot" -k "$work/two" -o "$work/two.png" "$work/12211800.txt" "$work/12220000.txt" >/dev/null
cmp -s "$work/lf/data" "$work/two/data" || fail "the two files read otherwise"
[ "$(title "$work/two")" = "12211800.txt ... 12220000.txt (2 files): 72 record lines drawn, 1 gap" ] ||
  fail "title '$(title "$work/two")'"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

# A quote in the file names and in a value's name does not break the plot.
before=$failed case_name="quotes"
cp "$fixtures/plot-day.txt" "$work/it's a day.txt"
"$plot" "$work/it's a day.txt" "$work/it's.png" >/dev/null
isPicture "$work/it's.png" || fail "no picture for a name with a quote"
sed "s/, A,/, it's,/" "$fixtures/plot-day.txt" >"$work/quoted.txt"
"$plot" -k "$work/quoted" -o "$work/quoted.png" "$work/quoted.txt" >/dev/null
[ "$(panelNames "$work/quoted")" = "CPS it''s B" ] || fail "panels '$(panelNames "$work/quoted")'"
isPicture "$work/quoted.png" || fail "no picture for a value named with a quote"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

# A wrong call gets the usage line and status 2.
before=$failed case_name="usage"
status=0
"$plot" -x "$fixtures/plot-day.txt" 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "status $status for an unknown option"
grep -q '^usage: tarvold-plot' "$work/err" || fail "no usage line: $(cat "$work/err")"
"$plot" --help >"$work/help" || fail "status $? for --help"
grep -q '^  -g SECONDS' "$work/help" || fail "no options in the help: $(cat "$work/help")"
[ "$failed" -gt "$before" ] || passed=$((passed + 1))

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
