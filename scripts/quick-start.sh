#!/usr/bin/env bash
# Builds crushlet, packs a sample file, unpacks it again and checks that it came back whole.
set -euo pipefail
cd "$(dirname "$0")/.."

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
