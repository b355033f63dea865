#!/usr/bin/env bash
# The Windows build of crushlet packs every given file to exactly the bytes that the Linux build
# writes, and unpacks its own output back to the original.
#
#   windows_matches_linux.sh LINUX_CRUSHLET WINDOWS_CRUSHLET FILE...
#
# CRUSHLET_RUNNER is the command that runs the Windows program (for example "wine"). Besides the
# given files, the check always packs an empty file, a long run of one byte and thirty copies
# of the Linux program, so it has real work even where no sample files are at hand; the copies,
# over 2 MiB, are large enough for the encoder to share its work among threads. It also packs
# inputs whose strings arrive in rising order and make deep search trees (numbered lines,
# counters, rows with rising ids), which take the trees' other paths; the 32-bit build walks
# the trees with keys of other widths than the 64-bit one, so these must come out alike too.
set -euo pipefail

linux_crushlet=$(realpath "${1:?usage: windows_matches_linux.sh LINUX WINDOWS FILE...}")
windows_crushlet=$(realpath "${2:?usage: windows_matches_linux.sh LINUX WINDOWS FILE...}")
shift 2
runner=${CRUSHLET_RUNNER:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/inputs"
: >"$work/inputs/empty"
head -c 100000 /dev/zero | tr '\0' 'a' >"$work/inputs/one-byte-run"
for _ in {1..30}; do cat "$linux_crushlet"; done >"$work/inputs/linux-program-x30"
seq 1 200000 >"$work/inputs/numbered-lines"
perl -e 'print pack("N*", 0 .. 300000)' >"$work/inputs/counters-32-be"
perl -e 'print pack("V2" x 150000, map { ($_ * 255) % 2**32, 0 } 0 .. 149999)' \
  >"$work/inputs/counters-64-le-step-255"
awk 'BEGIN { srand(5); t = 1700000000
  for (id = 0; id < 40000; id++) {
    t += int(rand() * 6)
    printf "%d,%d,user%d,%d.%02d\n", id, t, 1 + int(rand() * 5000), int(rand() * 1000), int(rand() * 100)
  } }' >"$work/inputs/rows-rising-ids"
for file in "$@"; do
  [[ -f $file ]] && cp "$file" "$work/inputs/"
done

failures=0
cd "$work"
for input in inputs/*; do
  name=${input#inputs/}
  "$linux_crushlet" "$input" linux.lzss >/dev/null
  # shellcheck disable=SC2086  # the runner is a command with its arguments
  $runner "$windows_crushlet" "$input" windows.lzss >/dev/null
  if ! cmp -s linux.lzss windows.lzss; then
    echo "FAIL: $name: the Windows build packs to other bytes ($(cmp linux.lzss windows.lzss 2>&1))"
    failures=$((failures + 1))
    continue
  fi
  # shellcheck disable=SC2086
  $runner "$windows_crushlet" -u windows.lzss restored >/dev/null
  if ! cmp -s "$input" restored.out; then
    echo "FAIL: $name: the Windows build does not unpack it back"
    failures=$((failures + 1))
    continue
  fi
  echo "ok $name: $(stat -c %s "$input") bytes, packed alike into $(stat -c %s windows.lzss)"
done
((failures == 0))
