#!/usr/bin/env bash
# Checks that every place that states crushlet's version states the project's: the installed
# header's macros and crushlet_version() of the installed library (through a program built
# against them), the shared library's file name, crushlet.pc, the CMake package, the three man
# pages and the changelog's last entry. The packages' own version is checked by
# packages_test.sh, on the packages.
#
#   version_test.sh BUILD_DIR VERSION CHANGELOG [COMPILER_FLAGS]
#
# COMPILER_FLAGS go to the compiler and linker of the program (a sanitizer build's library
# needs its sanitizer in the program too).
set -euo pipefail

build=$(realpath "$1")
version=$2
changelog=$3
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
status=0
check() {  # check WHAT GOT
  if [[ $2 != "$version" ]]; then
    echo "version_test: $1 says '$2', the project $version" >&2
    status=1
  fi
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
pc_file=$(find "$prefix" -name crushlet.pc)
libdir=$(dirname "$(dirname "$pc_file")")

cat >"$work/version.c" <<'EOF'
#include <crushlet.h>
#include <stdio.h>
int main(void) {
  printf("%d.%d.%d\n%s\n", CRUSHLET_VERSION_MAJOR, CRUSHLET_VERSION_MINOR, CRUSHLET_VERSION_PATCH,
         crushlet_version());
  return 0;
}
EOF
# shellcheck disable=SC2086  # the flags are a list of words
cc $flags -I"$prefix/include" "$work/version.c" -o "$work/version" -L"$libdir" -lcrushlet
mapfile -t said < <(LD_LIBRARY_PATH=$libdir "$work/version")
check "crushlet.h (CRUSHLET_VERSION_ macros)" "${said[0]}"
check "crushlet_version()" "${said[1]}"

library_file=$(find "$libdir" -maxdepth 1 -name "libcrushlet.so.*.*.*" -printf "%f")
check "the shared library's file name" "${library_file#libcrushlet.so.}"
check "crushlet.pc" "$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --modversion crushlet)"
check "the CMake package" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$libdir/cmake/crushlet/crushlet-config-version.cmake")"
for page in "$prefix"/share/man/man*/*.gz; do
  # .TH NAME SECTION DATE "SOURCE VERSION" "MANUAL"
  source_field=$(zcat "$page" | sed -n 's/^\.TH [^ ]* [^ ]* [^ ]* "\([^"]*\)".*/\1/p')
  check "$(basename "$page" .gz)" "${source_field##* }"
done
check "the changelog's last entry" "$(sed -n '1s/^crushlet (\([^)]*\)).*/\1/p' "$changelog")"

((status == 0)) && echo "header, library, crushlet.pc, CMake package, man pages, changelog: $version"
exit $status
