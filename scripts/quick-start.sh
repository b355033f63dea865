#!/usr/bin/env bash
# Builds crushlet, packs a sample file, unpacks it again and checks that it came back whole.
# What the build needs (CMake, Ninja, a C++ compiler) is installed first where it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Debian packages of the build tools, each with the command it gives.
needed=()
for tool in cmake:cmake ninja:ninja-build g++:g++; do
  command -v "${tool%%:*}" >/dev/null || needed+=("${tool#*:}")
done
if ((${#needed[@]})); then
  sudo=""
  if [[ $(id -u) != 0 ]]; then sudo="sudo"; fi
  echo "installing the build tools: ${needed[*]}"
  $sudo apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${needed[@]}"
fi

cmake -S . -B build/quick -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/quick --target crushlet >/dev/null

sample=../shared/corpus/alice29.txt
[[ -f $sample ]] || sample=README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/sample.txt"

echo "\$ crushlet sample.txt        # packs into sample.lzss"
(cd "$work" && "$OLDPWD/build/quick/packer/crushlet" sample.txt)
echo "\$ crushlet -u sample.lzss    # unpacks into sample.out"
(cd "$work" && "$OLDPWD/build/quick/packer/crushlet" -u sample.lzss)
cmp "$work/sample.txt" "$work/sample.out"
echo "sample.out is identical to sample.txt ($(stat -c %s "$work/sample.txt") bytes," \
  "packed into $(stat -c %s "$work/sample.lzss"))"
