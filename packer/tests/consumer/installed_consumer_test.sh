#!/usr/bin/env bash
# Installs a build into a temporary prefix, has the installed crushlet pack a sample file, and
# builds the C consumer against the installed tree twice: through find_package (with the shared
# and the static library) and through pkg-config. Each consumer must pack the sample to the
# program's bytes and unpack them back, through the buffer functions and the streaming
# contexts.
#
#   installed_consumer_test.sh BUILD_DIR SAMPLE_FILE [COMPILER_FLAGS]
#
# COMPILER_FLAGS go to the consumer's compiler and linker (a sanitizer build's library needs
# its sanitizer in the program too).
set -euo pipefail

build=$(realpath "$1")
sample=$(realpath "$2")
flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }

# The program's own packed file is what the library must make too.
cp "$sample" "$work/sample"
"$prefix/bin/crushlet" "$work/sample" "$work/sample.lzss" >/dev/null
"$prefix/bin/crushlet" -u "$work/sample.lzss" "$work/unpacked" >/dev/null
cmp "$work/sample" "$work/unpacked.out"

echo "-- find_package(crushlet)"
cmake -S "$here" -B "$work/with-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/configure.log" || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/with-cmake" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$work/with-cmake/consumer_shared" "$work/sample" "$work/sample.lzss"
"$work/with-cmake/consumer_static" "$work/sample" "$work/sample.lzss"
# The shared consumer must run on the installed library, not on one of the build tree.
ldd "$work/with-cmake/consumer_shared" | grep -q "$prefix/.*libcrushlet\.so" ||
  { echo "consumer_shared does not load the installed libcrushlet" >&2; exit 1; }

echo "-- pkg-config crushlet"
pc_file=$(find "$prefix" -name crushlet.pc)
PKG_CONFIG_PATH=$(dirname "$pc_file")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir crushlet)
# shellcheck disable=SC2046,SC2086  # the flags are lists of words
cc -std=c11 -Wall -Wextra -Werror $flags $(pkg-config --cflags crushlet) \
  "$here/consumer.c" -o "$work/consumer_pkg_config" $(pkg-config --libs crushlet)
LD_LIBRARY_PATH=$libdir "$work/consumer_pkg_config" "$work/sample" "$work/sample.lzss"
echo "installed tree at $prefix: both ways pack and unpack as crushlet does"
