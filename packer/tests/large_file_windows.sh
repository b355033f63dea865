#!/usr/bin/env bash
# A file of 3.9 GiB, near the format's limit of 4 GiB - 1: the Windows build (a 32-bit process)
# packs it to exactly the bytes that the Linux build writes, and both unpack it back. Both
# programs stream the file through a bounded ring, so neither needs memory of the file's size.
# Takes minutes and about four times the file's size of disk; outside the default test run
# (label "large").
#
#   large_file_windows.sh LINUX_CRUSHLET WINDOWS_CRUSHLET [CORPUS_FILE...]
#
# CRUSHLET_RUNNER is the command that runs the Windows program (for example "wine").
# CRUSHLET_LARGE_SIZE overrides the size in bytes.
set -euo pipefail

linux_crushlet=$(realpath "${1:?usage: large_file_windows.sh LINUX WINDOWS [FILE...]}")
windows_crushlet=$(realpath "${2:?usage: large_file_windows.sh LINUX WINDOWS [FILE...]}")
shift 2
runner=${CRUSHLET_RUNNER:-}
size=${CRUSHLET_LARGE_SIZE:-4187593113}  # 3.9 GiB

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Real files one after another, then copies of that block, each copy followed by a counter so
# that the file does not repeat itself exactly; the Linux program itself stands in when no
# sample files are at hand.
for file in "$@" "$linux_crushlet"; do
  [[ -f $file ]] && cat "$file"
done >block
{
  copy=0
  while :; do
    cat block
    printf 'copy %d\n' "$copy"
    copy=$((copy + 1))
  done
} 2>/dev/null | head -c "$size" >input || true
[[ $(stat -c %s input) == "$size" ]] || { echo "FAIL: could not make the input"; exit 1; }
rm block

"$linux_crushlet" input linux.lzss >/dev/null
echo "Linux build: $size bytes packed into $(stat -c %s linux.lzss)"
# shellcheck disable=SC2086  # the runner is a command with its arguments
$runner "$windows_crushlet" input windows.lzss >/dev/null
if ! cmp -s linux.lzss windows.lzss; then
  echo "FAIL: the Windows build packs to other bytes ($(cmp linux.lzss windows.lzss 2>&1))"
  exit 1
fi
echo "Windows build: packed alike"
rm linux.lzss
# shellcheck disable=SC2086
$runner "$windows_crushlet" -u windows.lzss windows >/dev/null
cmp -s input windows.out || { echo "FAIL: the Windows build does not unpack it back"; exit 1; }
rm windows.out
"$linux_crushlet" -u windows.lzss linux >/dev/null
cmp -s input linux.out || { echo "FAIL: the Linux build does not unpack it back"; exit 1; }
echo "ok: both builds unpack it back"
