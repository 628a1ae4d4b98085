#!/usr/bin/env bash
# The daily timer's command (dist/tarvold-compress) on a folder of simulated
# days: the files of past days become .txt.gz with their bytes, mode, owner and time;
# the newest file of each folder and the files written today stay; a name that
# came back a year later is appended to its .gz; a second run changes
# nothing. Also prints how much gzip saves on a simulated day.
#   tests/compress_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist="$here/../dist"
work=$(mktemp -d)
full="$work/full"
trap 'umount "$full" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# A day as tarvold logs tarvold-sim at its default pace: a read a second,
# `CPS, n, A, b, B, c, C` with values that drift and jitter as the
# simulator's do, every 7th line a malformed one (a raw line and its extra
# line feed).
simulatedDay() { # DD.MM.YYYY
  awk -v day="$1" 'BEGIN {
    srand(7); b = 500; c = 20
    for (s = 0; s < 86400; s++) {
      stamp = sprintf("%s %02d:%02d:%02d", day, s / 3600, s / 60 % 60, s % 60)
      if (s % 7 == 6) { text = "ERR " s " checksum"; printf "%s, %4d, %s\r\n\n", stamp, length(text) + 2, text; continue }
      limit = exp(-6); k = 0; p = rand(); while (p > limit) { k++; p *= rand() }
      g1 = sqrt(-2 * log(1 - rand())) * cos(6.2831853 * rand()); g2 = sqrt(-2 * log(1 - rand())) * cos(6.2831853 * rand())
      b += (500 - b) / 14400 + 0.7 * g1; c += (20 - c) / 3600 + 0.1 * g2
      text = sprintf("CPS, %d, A, %d, B, %d, C", k, b + 8 * g1 + 0.5, c + 0.8 * g2 + 0.5)
      printf "%s, %4d, %s\n", stamp, length(text) + 2, text
    } }'
}
simulatedDay 21.12.2026 >"$work/day.txt"

# The folders (one per instance, and the old layout of prefixed names in
# one folder): each file's age, and "+" for those that get gzipped.
log="$work/log"
declare -A gzips before mode stamp
while read -r mark age file; do
  mkdir -p "$(dirname "$log/$file")"
  # A whole simulated day for yesterday's file, the start of one elsewhere.
  if [ "$file" = ttyA/12210000.txt ]; then cp "$work/day.txt" "$log/$file"; else head -n 500 "$work/day.txt" >"$log/$file"; fi
  printf '%s\n' "$file" >>"$log/$file"
  chmod 640 "$log/$file"
  [ "$age" = now ] || touch -d "${age//-/ }" "$log/$file"
  gzips[$file]=$mark
  before[$file]=$(md5sum <"$log/$file")
  mode[$file]=$(stat -c '%a %U:%G' "$log/$file")
  stamp[$file]=$(stat -c %Y "$log/$file")
done <<'EOF'
+ 3-days-ago  ttyA/12190000.txt
+ 2-days-ago  ttyA/12200000.txt
+ 1-day-ago   ttyA/12210000.txt
- now         ttyA/12220000.txt
+ 2-days-ago  ttyB/12200000.txt
- 1-day-ago   ttyB/12211530.txt
- now         ttyC/12220000.txt
- now         ttyC/12221015.txt
+ 4-days-ago  serial-by\x2did-usb\x2dFTDI/12180000 a copy.txt
- now         serial-by\x2did-usb\x2dFTDI/12220000.txt
+ 1-day-ago   ttyOld_12210000.txt
- now         ttyOld_12220000.txt
EOF
# Run by root, a file's owner is kept (the logs are tarvold:adm).
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:adm "$log/ttyB/12200000.txt"
  mode[ttyB/12200000.txt]=$(stat -c '%a %U:%G' "$log/ttyB/12200000.txt")
fi
# Last year's file of a name that came back.
printf 'last year\n' | gzip >"$log/ttyA/12190000.txt.gz"
chmod 640 "$log/ttyA/12190000.txt.gz"
before[ttyA/12190000.txt]=$( (printf 'last year\n'; cat "$log/ttyA/12190000.txt") | md5sum)

# The command of tarvold-compress.service, its folder moved here.
exec_start=$(sed -n 's/^ExecStart=//p' "$dist/tarvold-compress.service.in")
read -r -a argv <<<"${exec_start//@CMAKE_INSTALL_FULL_LIBEXECDIR@\/tarvold\//$dist/}"
[ "${argv[*]}" = "$dist/tarvold-compress /var/log/tarvold" ] || fail "the unit runs ${argv[*]}"
compress() { "${argv[0]}" "$log"; }
compress || fail "tarvold-compress failed"
# What is there: each name with its mode, its time and what it holds.
listing() {
  (cd "$log" && find . -type f -printf '%P\n' | LC_ALL=C sort | while IFS= read -r f; do
    printf '%s %s %s\n' "$f" "$(stat -c '%a %U:%G %Y' "$f")" "$(zcat -f -- "$f" | md5sum | cut -c 1-8)"
  done)
}
listing >"$work/after"
for file in "${!gzips[@]}"; do
  name=$file
  [ "${gzips[$file]}" = - ] || name="$file.gz"
  printf '%s %s %s %s\n' "$name" "${mode[$file]}" "${stamp[$file]}" "$(cut -c 1-8 <<<"${before[$file]}")"
done | LC_ALL=C sort >"$work/expected"
cmp -s "$work/expected" "$work/after" || fail "after the run (expected, got):
$(diff "$work/expected" "$work/after")"
compress || fail "the second run failed"
listing | cmp -s - "$work/after" || fail "a second run changed: $(listing | diff "$work/after" -)"
[ -z "$(find "$log" -name '*.part')" ] || fail "a half file is left: $(find "$log" -name '*.part')"

# A disk that fills while a name that came back is appended to: last year's
# .gz stays whole, the day's file stays, and the run fails with a message.
mkdir -p "$full"
if [ "$(id -u)" -ne 0 ] || ! mount -t tmpfs -o size=256k tmpfs "$full" 2>/dev/null; then
  echo "SKIPPED: the full disk case (needs root to mount a small tmpfs)"
else
  mkdir "$full/ttyA"
  printf 'last year\n' | gzip >"$full/ttyA/12190000.txt.gz"
  # Lines of random text: ~150 KiB that gzip cannot halve, on 256 KiB.
  head -c 110000 /dev/urandom | base64 -w 76 | sed 's/^/19.12.2026 10:00:00,   78, /' >"$full/ttyA/12190000.txt"
  touch -d '3 days ago' "$full/ttyA/12190000.txt"
  printf 'today\n' >"$full/ttyA/12220000.txt"
  kept=$(md5sum <"$full/ttyA/12190000.txt")
  if "${argv[0]}" "$full" 2>"$work/full.err"; then
    fail "tarvold-compress succeeded on a full disk"
  fi
  [ -s "$work/full.err" ] || fail "no message on a full disk"
  [ "$(zcat -- "$full/ttyA/12190000.txt.gz" 2>&1)" = "last year" ] ||
    fail "the full disk damaged last year's .gz: $(zcat -- "$full/ttyA/12190000.txt.gz" 2>&1 | tail -n 1)"
  [ "$(md5sum <"$full/ttyA/12190000.txt" 2>&1)" = "$kept" ] || fail "the full disk lost the day's file"
  [ -z "$(find "$full" -name '*.part')" ] || fail "a full disk left a half file: $(find "$full" -name '*.part')"
fi

# Run by root over a folder that another user owns (a logger's user that
# was taken over): nothing that user puts there makes the run write, read
# or change a file outside it.
if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1; then
  echo "SKIPPED: the folder owner's attacks (need root and the user nobody)"
else
  chmod 755 "$work"
  asOwner() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- sh -c "$1" sh "$2"; }
  # A folder of nobody's with a day to gzip and today's file, and a file
  # of root's that nobody may not read.
  attacked() { # NAME
    inst="$work/$1/inst"
    mkdir -p "$inst"
    echo '01.11.2026 00:00:00,   23, CPS, 1, A, 2, B, 3, C' >"$inst/11010000.txt"
    touch -d '3 days ago' "$inst/11010000.txt"
    echo x >"$inst/11020000.txt"
    chown -R nobody:nogroup "$work/$1"
    victim="$work/$1.victim"
    printf 'secret\n' >"$victim"
    chmod 600 "$victim"
  }
  untouched() { [ "$(stat -c '%a %U:%G %s' "$victim")" = "600 root:root 7" ] && grep -qx secret "$victim"; }
  # A link at the name of the half file: written through, then given the
  # day's mode and owner.
  attacked part
  # shellcheck disable=SC2016 # $1 is the command's own argument
  (cd "$inst" && asOwner 'ln -s "$1" 11010000.txt.gz.part' "$victim")
  "${argv[0]}" "$work/part" 2>"$work/part.err" || true
  untouched || fail "a link at the half file's name changed the file it leads to: $(stat -c '%a %U:%G %s' "$victim")"
  # A link at the .gz's name: read into the new .gz, which its owner reads.
  attacked gz
  # shellcheck disable=SC2016
  (cd "$inst" && asOwner 'ln -s "$1" 11010000.txt.gz' "$victim")
  "${argv[0]}" "$work/gz" 2>"$work/gz.err" && fail "a link at the .gz's name was taken"
  find "$work/gz" -type f -exec zcat -f -- {} + >"$work/gz.all"
  ! grep -q secret "$work/gz.all" || fail "a link at the .gz's name put the file it leads to into the folder"
  [ -f "$inst/11010000.txt" ] || fail "the day with a link at its .gz's name was removed"
  grep -q 'not a regular file' "$work/gz.err" || fail "no word of the link at the .gz's name: $(cat "$work/gz.err")"
  untouched || fail "a link at the .gz's name changed the file it leads to"
  # A folder named "x", a line feed and the path of another folder (root's,
  # with a day to gzip): the run stays in the tree.
  attacked lf
  other="$work/other"
  mkdir "$other"
  printf 'other\n' >"$other/11010000.txt"
  touch -d '3 days ago' "$other/11010000.txt"
  echo x >"$other/11020000.txt"
  # shellcheck disable=SC2016
  asOwner 'mkdir -p "$1" && echo x >"$1/11020000.txt"' "$inst/x
$other"
  "${argv[0]}" "$work/lf" 2>"$work/lf.err" || fail "a folder with a line feed in its name failed the run: $(cat "$work/lf.err")"
  [ "$(cat "$other/11010000.txt" 2>&1)" = other ] ||
    fail "a folder with a line feed in its name made the run remove another folder's file"
  [ ! -e "$other/11010000.txt.gz" ] || fail "a folder with a line feed in its name made the run gzip another folder's file"
  [ -f "$inst/11010000.txt.gz" ] || fail "the day beside the folder with a line feed in its name was not gzipped"
fi
[ "$failed" -eq 0 ] || exit 1
plain=$(stat -c %s "$work/day.txt")
packed=$(stat -c %s "$log/ttyA/12210000.txt.gz")
echo "a simulated day (86400 reads): $plain bytes, gzip'd $packed bytes," \
  "$(awk -v a="$plain" -v b="$packed" 'BEGIN { printf "%.1f", a / b }') to 1"
echo "compress test passed: ${#gzips[@]} files in 5 folders"
