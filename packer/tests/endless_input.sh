#!/usr/bin/env bash
# An input that never ends (/dev/zero) is read until it passes 4 GiB - 1 bytes, then refused
# with exit code 1, one line on stderr, no status report and no file left behind. Packs 4 GiB
# on the way, so it carries the label "large".
#
#   endless_input.sh CRUSHLET
set -euo pipefail

crushlet=$(realpath "${1:?usage: endless_input.sh CRUSHLET}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
"$crushlet" /dev/zero zeros.lzss >out 2>err || status=$?
expected="crushlet: cannot pack '/dev/zero': files of 4 GiB or more do not fit the format"
[[ $status == 1 ]] || { echo "FAIL: exit code $status, not 1"; exit 1; }
[[ $(cat err) == "$expected" ]] || { echo "FAIL: stderr: $(cat err)"; exit 1; }
[[ ! -s out ]] || { echo "FAIL: a report was printed"; exit 1; }
leftovers=$(find . -mindepth 1 ! -name out ! -name err)
[[ -z $leftovers ]] || { echo "FAIL: left behind: $leftovers"; exit 1; }
echo "ok: refused after 4 GiB - 1 bytes"
