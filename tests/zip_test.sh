#!/usr/bin/env bash
# The Windows download: tarvold-<version>-win64.zip holds one folder of that
# name with tarvold.exe, tarvold-export.exe, README.md, LICENSE and the man
# pages as text (tarvold.txt, tarvold-export.txt), nothing
# else; the exes are stripped and static, and each carries the version
# resource and the manifest.
#   tests/zip_test.sh build-win/tarvold-<version>-win64.zip
set -euo pipefail
zip=$(realpath "${1:?usage: zip_test.sh ZIP}")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
for tool in wrestool x86_64-w64-mingw32-objdump strings; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh test: icoutils, g++-mingw-w64-x86-64)"
done
name=$(basename "$zip" .zip)
version=${name#tarvold-}
version=${version%-win64}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in the name $name"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cmake -E tar xf "$zip")
listing=$(cd "$work" && find . -mindepth 1 | sort | tr '\n' ' ')
expected="./$name ./$name/LICENSE ./$name/README.md ./$name/tarvold-export.exe ./$name/tarvold-export.txt ./$name/tarvold.exe ./$name/tarvold.txt "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
# The man pages as text, CR LF ended: the reference of options, lines and status.
for page in tarvold tarvold-export; do
  text=$work/$name/$page.txt
  grep -q '^EXIT STATUS' "$text" || fail "$page.txt holds no EXIT STATUS section"
  [ "$(grep -c $'\r$' "$text")" -eq "$(wc -l <"$text")" ] || fail "$page.txt has lines without CR LF"
done
cmp -s "$work/$name/README.md" "$here/../README.md" || fail "README.md in the zip is not the tree's"
cmp -s "$work/$name/LICENSE" "$here/../LICENSE" || fail "LICENSE in the zip is not the tree's"

# Static: every DLL they need is part of Windows (no libstdc++, libgcc,
# winpthread or zlib DLL of the tool chain).
windows_dlls=" ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL "
for program in tarvold tarvold-export; do
  sections=$(x86_64-w64-mingw32-objdump -h "$work/$name/$program.exe")
  ! grep -q '\.debug' <<<"$sections" || fail "$program.exe is not stripped"
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/$name/$program.exe" | sed -n 's/^\tDLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort)
  [ -n "$dlls" ] || fail "no imports found in $program.exe"
  for dll in $dlls; do
    [[ $windows_dlls == *" $dll "* ]] || fail "$program.exe needs $dll, which is not part of Windows"
  done
done
# Both exes carry a version resource and the manifest (UTF-8 names and
# arguments: tarvold-export.exe opens the files tarvold.exe names).
for program in tarvold tarvold-export; do
  exe=$work/$name/$program.exe
  case $program in
    tarvold) description="tarvold - serial record logger" ;;
    *) description="tarvold-export - tarvold's logs as data" ;;
  esac
  # The version resource (type 16): its strings are UTF-16.
  wrestool -x --raw --type=16 "$exe" >"$work/version" || fail "no version resource in $program.exe"
  strings -el "$work/version" | tr '\n' '|' >"$work/version.txt"
  for pair in "ProductName|tarvold|" "FileDescription|$description|" \
              "FileVersion|$version|" "ProductVersion|$version|" "OriginalFilename|$program.exe|"; do
    grep -qF "|$pair" "$work/version.txt" || fail "$program.exe: version resource lacks $pair: $(cat "$work/version.txt")"
  done
  # The manifest (type 24, id 1): UTF-8 as the active code page, every supportedOS.
  wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest" || fail "no manifest in $program.exe"
  grep -q '<activeCodePage [^>]*>UTF-8</activeCodePage>' "$work/manifest" || fail "$program.exe: the manifest sets no UTF-8 code page"
  for os in 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
            4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
            e2011457-1546-43c5-a5fe-008deee3d3f0; do
    grep -q "<supportedOS Id=\"{$os}\"/>" "$work/manifest" || fail "$program.exe: the manifest lacks supportedOS $os"
  done
  grep -q "<assemblyIdentity [^>]*name=\"$program\" [^>]*version=\"$version.0\"" "$work/manifest" ||
    fail "$program.exe: the manifest's name is not $program or its version not $version.0"
done
exe=$work/$name/tarvold.exe
echo "zip test passed: $zip ($(wc -c <"$exe") bytes of exe, resources: version $version, manifest)"
