#!/usr/bin/env bash
# crushlet.js in headless Chromium against the crushlet program on one core (core 0, for both),
# on the ten-fold corpus (29,283,710 bytes). Builds the program (release preset), the site (web
# preset) and the test driver (web/tests) first.
#
#   bash bench/web_bench.sh   (environment: RUNS, default 5; CRUSHLET_CORPUS_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
corpus=${CRUSHLET_CORPUS_DIR:-$root/../shared/corpus}

cmake --preset release >/dev/null
cmake --build --preset release --target crushlet >/dev/null
cmake --workflow --preset web >/dev/null
(cd web/tests && npm ci --no-audit --no-fund --silent)

# The corpus files in the order of the corpus README's table, ten times over; in memory-backed
# storage where there is some, so that neither side waits on the disk.
work=$(mktemp -d "$( [[ -d /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/crushlet-web-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
files=(alice29.txt asyoulik.txt fireworks.jpeg geo.protodata html html_x_4 kppkn.gtb lcet10.txt
  paper-100k.pdf plrabn12.txt urls.10K)
for _ in $(seq 10); do for f in "${files[@]}"; do cat "$corpus/$f"; done; done >"$work/corpus_x10"
size=$(stat -c %s "$work/corpus_x10")
[[ $size == 29283710 ]] || { echo "web_bench: the ten-fold corpus has $size bytes, not 29283710" >&2; exit 1; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
taskset -c 0 node bench/web_bench.mjs "$root/build/release/packer/crushlet" "$root/build/web/site" \
  "$work/corpus_x10"
