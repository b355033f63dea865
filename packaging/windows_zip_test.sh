#!/usr/bin/env bash
# Makes the .zip of the 32-bit Windows programs from their cross build and checks what it
# holds: the two programs, the licence and the readme, the texts with Windows line ends.
#
#   windows_zip_test.sh WINDOWS_BUILD_DIR VERSION LICENSE
set -euo pipefail

build=$(realpath "$1")
version=$2
license=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
top=crushlet-$version-win32
zip=$work/out/$top.zip
[[ -f $zip ]] || { echo "no $top.zip among: $(ls "$work/out")" >&2; exit 1; }

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
got=$(cd "$work/unpacked" && find . -type f | sed 's|^\./||' | sort)
want=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/crushlet.exe" "$top/greeter.exe")
if [[ $got != "$want" ]]; then
  echo "the .zip holds other files:" >&2
  diff <(echo "$want") <(echo "$got") >&2
  exit 1
fi
# The licence as it is in the source tree, with CR LF line ends.
sed 's/$/\r/' "$license" | cmp - "$work/unpacked/$top/LICENSE.txt"
grep -q "^crushlet $version for 32-bit Windows"$'\r'"$" "$work/unpacked/$top/README.txt" ||
  { echo "README.txt does not name version $version with CR LF line ends" >&2; exit 1; }
echo "$top.zip: the two programs, LICENSE.txt and README.txt"
