#!/usr/bin/env bash
# The packer and the library build on a machine that has only a C++ compiler, CMake and Ninja:
# no pkg-config, no X11, Xft or fontconfig development files, no GoogleTest. Each is hidden from
# a configure of this source tree into a scratch folder.
#
#   minimal_build_test.sh SOURCE_DIR CXX_COMPILER SAMPLE_FILE
#
# Case 1: the default (greeter AUTO), tests off: configures without the greeter, builds the
#         program and both libraries, and the program packs and unpacks the sample.
# Case 2: CRUSHLET_GREETER=ON with the greeter's packages missing: the configure fails and
#         says what is missing.
set -euo pipefail

source_dir=$(realpath "$1")
compiler=$2
sample=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/no-pkgconfig-files"

configure() {  # configure BUILD_DIR [CMAKE ARGS...]
  local dir=$1
  shift
  # An empty search path: pkg-config itself may be there, the greeter's .pc files are not.
  PKG_CONFIG_LIBDIR=$work/no-pkgconfig-files PKG_CONFIG_PATH='' \
    cmake -S "$source_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    "$@"
}

echo "-- case 1: no pkg-config, no X11 files, no GoogleTest"
configure "$work/auto" -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON >"$work/auto.log" 2>&1 ||
  { cat "$work/auto.log" >&2; exit 1; }
grep -q "greeter: not built" "$work/auto.log" ||
  { echo "the configure does not say that the greeter is left out" >&2; exit 1; }
if cmake --build "$work/auto" --target help | grep -qE '^greeter(_[a-z0-9_]+)?: '; then
  echo "the build has greeter targets without the greeter's packages" >&2
  exit 1
fi
cmake --build "$work/auto" --parallel 4 >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
ls "$work"/auto/packer/libcrushlet.a "$work"/auto/packer/libcrushlet.so.* >/dev/null
cp "$sample" "$work/sample"
"$work/auto/packer/crushlet" "$work/sample" "$work/sample.lzss" >/dev/null
"$work/auto/packer/crushlet" -u "$work/sample.lzss" "$work/back" >/dev/null
cmp "$work/sample" "$work/back.out"

echo "-- case 2: CRUSHLET_GREETER=ON without the greeter's packages"
if configure "$work/on" -DCRUSHLET_GREETER=ON >"$work/on.log" 2>&1; then
  echo "the configure succeeds with CRUSHLET_GREETER=ON and no x11, xft or fontconfig" >&2
  exit 1
fi
grep -q "x11" "$work/on.log" || { cat "$work/on.log" >&2; exit 1; }
echo "the packer and the library build without the greeter's packages and GoogleTest"
