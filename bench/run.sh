#!/usr/bin/env bash
# The benchmark: crushlet's pack and unpack beside gzip -6, gzip -1, zstd -3, lz4 and the plain
# reference encoder of the tests, on the ten-fold corpus and on each corpus file. Every command
# runs RUNS times (default 5), all commands alternating within each round, each round starting
# one command later; the table gives the median whole-process wall time and peak RSS, and the
# ratios to gzip -6 (packing) and zstd -d (unpacking) come from the same run. Then the in-process speed (Google Benchmark), and last
# the targets, each PASS or FAIL. Not part of the test suite.
#
#   bash bench/run.sh            (environment: RUNS, CRUSHLET_CORPUS_DIR, LARGE)
#
# LARGE=1 adds, once each, packing and unpacking a file of 3.9 GiB made from the corpus, with
# the Linux program and with the 32-bit Windows program under Wine (cross-built into
# build/bench/windows when mingw-w64 and Wine are at hand): time, peak RSS, the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus=${CRUSHLET_CORPUS_DIR:-$root/../shared/corpus}
runs=${RUNS:-5}
build=$root/build/bench
work=$build/data
mkdir -p "$work"

for tool in gzip zstd lz4 taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCRUSHLET_WINDOWS_TESTS=OFF -DCRUSHLET_BENCH=ON >/dev/null
cmake --build "$build" --target crushlet crushlet_codec_benchmark crushlet_reference_pack \
  crushlet_no_fsync >/dev/null
crushlet=$build/packer/crushlet
reference=$build/bench/crushlet_reference_pack
no_fsync=$build/bench/libcrushlet_no_fsync.so

# The corpus files in the order of the corpus README's table, and ten copies of their
# concatenation.
files=(alice29.txt asyoulik.txt fireworks.jpeg geo.protodata html html_x_4 kppkn.gtb lcet10.txt
  paper-100k.pdf plrabn12.txt urls.10K)
ten=$work/corpus_x10
if [[ ! -f $ten || $(stat -c %s "$ten") != 29283710 ]]; then
  once=$(for f in "${files[@]}"; do cat "$corpus/$f"; done | wc -c)
  for _ in $(seq 10); do for f in "${files[@]}"; do cat "$corpus/$f"; done; done >"$ten"
  echo "built $ten from ten copies of $once bytes"
fi
size=$(stat -c %s "$ten")
[[ $size == 29283710 ]] || { echo "bench: the ten-fold corpus has $size bytes, not 29283710" >&2; exit 1; }
cores=$(nproc)

# One measured run: prints "milliseconds kilobytes" of the whole process.
measure() {
  local start end rss
  start=$(date +%s%N)
  rss=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# name|command, with IN and OUT standing for this input's files.
commands=(
  "crushlet pack|$crushlet IN OUT.lzss"
  "crushlet pack, 1 core|taskset -c 0 $crushlet IN OUT.1.lzss"
  "crushlet pack, 2 cores|taskset -c 0,1 $crushlet IN OUT.2.lzss"
  "crushlet pack, no fsync|env LD_PRELOAD=$no_fsync $crushlet IN OUT.nf.lzss"
  "reference pack|$reference IN OUT.ref.lzss"
  "gzip -6|sh -c 'gzip -6 -c IN >OUT.gz'"
  "gzip -6, 1 core|taskset -c 0 sh -c 'gzip -6 -c IN >OUT.1.gz'"
  "gzip -6, 2 cores|taskset -c 0,1 sh -c 'gzip -6 -c IN >OUT.2.gz'"
  "gzip -1|sh -c 'gzip -1 -c IN >OUT.gz1'"
  "zstd -3|zstd -3 -q -f IN -o OUT.zst"
  "lz4|lz4 -q -f IN OUT.lz4"
  "crushlet unpack|$crushlet -u OUT.lzss OUT.u.out"
  "crushlet unpack, no fsync|env LD_PRELOAD=$no_fsync $crushlet -u OUT.lzss OUT.nf.out"
  "gzip -d|sh -c 'gzip -d -c OUT.gz >OUT.ungz'"
  "zstd -d|zstd -d -q -f OUT.zst -o OUT.unzst"
  "lz4 -d|lz4 -d -q -f OUT.lz4 OUT.unlz4"
)

report=$build/results.md
: >"$report"
declare -A wall rss
bench_input() {
  local input=$1 label=$2 out=$work/$(basename "$1")
  local round i name command target
  declare -A walls=() rsss=()
  local count=${#commands[@]} k
  for ((round = 1; round <= runs; round++)); do
    # Each round starts one command later than the one before, so that no command always
    # follows the same one (a large write pays for the clean-up after the files removed before
    # it). The first round keeps the listed order, which makes the files that unpacking needs.
    for ((k = 0; k < count; k++)); do
      i=$(((k + round - 1) % count))
      name=${commands[$i]%%|*}
      command=${commands[$i]#*|}
      command=${command//IN/$input}
      command=${command//OUT/$out}
      # Every tool writes a new file, as a user's first run does; replacing an existing file
      # would make crushlet flush it to disk first, which the other tools never do.
      target=${command##* }
      target=${target#>}
      rm -f "${target%\'}"
      # Start every command with no dirty pages of the one before it waiting to be written:
      # otherwise whoever writes next pays for the previous command's writeback.
      sync
      read -r ms kb < <(eval "measure $command")
      walls[$name]+="$ms "
      rsss[$name]+="$kb "
    done
  done
  cmp -s "$input" "$out.u.out" || { echo "bench: $label does not round-trip" >&2; exit 1; }
  cmp -s "$out.lzss" "$out.ref.lzss" || { echo "bench: $label differs from the reference" >&2; exit 1; }
  for i in "${!commands[@]}"; do
    name=${commands[$i]%%|*}
    wall[$label|$name]=$(tr ' ' '\n' <<<"${walls[$name]}" | grep . | median)
    rss[$label|$name]=$(tr ' ' '\n' <<<"${rsss[$name]}" | grep . | median)
  done
  {
    echo "### $label ($(stat -c %s "$input") bytes)"
    echo
    echo "| command | wall ms | ratio | peak RSS MiB | output bytes |"
    echo "|---|---:|---:|---:|---:|"
    for i in "${!commands[@]}"; do
      name=${commands[$i]%%|*}
      case $name in
        *unpack* | *-d) base=${wall[$label|zstd -d]} ;;
        *", 1 core") base=${wall[$label|gzip -6, 1 core]} ;;
        *", 2 cores") base=${wall[$label|gzip -6, 2 cores]} ;;
        *) base=${wall[$label|gzip -6]} ;;
      esac
      command=${commands[$i]#*|}
      target=$(grep -o 'OUT[.a-z0-9]*' <<<"$command" | tail -n 1)
      target=${target//OUT/$out}
      awk -v n="$name" -v w="${wall[$label|$name]}" -v b="$base" -v r="${rss[$label|$name]}" \
        -v o="$(stat -c %s "$target")" \
        'BEGIN { printf "| %s | %d | %.2f | %.1f | %d |\n", n, w, (b > 0 ? w / b : 0), r / 1024, o }'
    done
    echo
  } | tee -a "$report"
}

echo "## $(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores (nproc), median of $runs runs" | tee -a "$report"
echo "Ratios: packing to gzip -6 (the 1- and 2-core rows to gzip -6 on as many cores), unpacking to zstd -d." | tee -a "$report"
echo | tee -a "$report"
bench_input "$ten" "ten-fold corpus"
for f in "${files[@]}"; do bench_input "$corpus/$f" "$f"; done

{
  echo "### Each corpus file: crushlet beside gzip -6 and zstd -d (median ms)"
  echo
  echo "| file | bytes | crushlet pack | gzip -6 | ratio | crushlet unpack | zstd -d | ratio |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for f in "${files[@]}"; do
    awk -v f="$f" -v s="$(stat -c %s "$corpus/$f")" -v p="${wall[$f|crushlet pack]}" \
      -v g="${wall[$f|gzip -6]}" -v u="${wall[$f|crushlet unpack]}" -v z="${wall[$f|zstd -d]}" \
      'BEGIN { printf "| %s | %d | %d | %d | %.2f | %d | %d | %.2f |\n", f, s, p, g, p / g, u, z, u / z }'
  done
  echo
} | tee -a "$report"

echo "### In process (Google Benchmark, ten-fold corpus)" | tee -a "$report"
"$build/bench/crushlet_codec_benchmark" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true "$ten" 2>&1 | grep -E 'median|Benchmark|---' |
  sed 's/^/    /' | tee -a "$report"
echo | tee -a "$report"

# The targets, on the ten-fold corpus.
packed=$(stat -c %s "$work/corpus_x10.lzss")
check() {  # name, value, limit
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then verdict=PASS; else verdict=FAIL; fi
  printf '%s  %s: %s (limit %s)\n' "$verdict" "$1" "$2" "$3" | tee -a "$report"
}
t="ten-fold corpus"
pack_limit=$([[ $cores -ge 8 ]] && echo 0.33 || echo 1.0)
echo "### Targets" | tee -a "$report"
echo '```' >>"$report"
check "pack on all $cores cores / gzip -6" \
  "$(awk -v a="${wall[$t|crushlet pack]}" -v b="${wall[$t|gzip -6]}" 'BEGIN{printf "%.2f", a/b}')" "$pack_limit"
check "pack on 1 core / gzip -6 on 1 core" \
  "$(awk -v a="${wall[$t|crushlet pack, 1 core]}" -v b="${wall[$t|gzip -6, 1 core]}" 'BEGIN{printf "%.2f", a/b}')" 1.5
# The limit for a machine of 2 cores, taken here on 2 of this machine's cores.
check "pack on 2 cores / gzip -6 on 2 cores" \
  "$(awk -v a="${wall[$t|crushlet pack, 2 cores]}" -v b="${wall[$t|gzip -6, 2 cores]}" 'BEGIN{printf "%.2f", a/b}')" 1.0
check "unpack / zstd -d" \
  "$(awk -v a="${wall[$t|crushlet unpack]}" -v b="${wall[$t|zstd -d]}" 'BEGIN{printf "%.2f", a/b}')" 1.0
check "pack peak RSS MiB (3 x input + 32 MiB)" \
  "$(awk -v r="${rss[$t|crushlet pack]}" 'BEGIN{printf "%.1f", r/1024}')" \
  "$(awk -v s="$size" 'BEGIN{printf "%.1f", 3*s/1048576+32}')"
check "unpack peak RSS MiB (packed + unpacked + 16 MiB)" \
  "$(awk -v r="${rss[$t|crushlet unpack]}" 'BEGIN{printf "%.1f", r/1024}')" \
  "$(awk -v s="$size" -v p="$packed" 'BEGIN{printf "%.1f", (s+p)/1048576+16}')"
check "pack peak RSS MiB, bounded" "$(awk -v r="${rss[$t|crushlet pack]}" 'BEGIN{printf "%.1f", r/1024}')" 64
check "unpack peak RSS MiB, bounded" \
  "$(awk -v r="${rss[$t|crushlet unpack]}" 'BEGIN{printf "%.1f", r/1024}')" 16
echo '```' >>"$report"

if [[ ${LARGE:-0} == 1 ]]; then
  large=$work/large_3.9GiB
  large_size=4187593113
  if [[ ! -f $large || $(stat -c %s "$large") != "$large_size" ]]; then
    { while :; do cat "$ten"; done; } 2>/dev/null | head -c "$large_size" >"$large" || true
  fi
  echo "### A file of 3.9 GiB (ten-fold corpus repeated), one run each" | tee -a "$report"
  echo | tee -a "$report"
  echo "| command | wall ms | peak RSS MiB |" | tee -a "$report"
  echo "|---|---:|---:|" | tee -a "$report"
  large_row() {  # name, command...
    local name=$1
    shift
    rm -f "${@: -1}"
    sync
    read -r ms kb < <(measure "$@")
    awk -v n="$name" -v w="$ms" -v r="$kb" 'BEGIN { printf "| %s | %d | %.1f |\n", n, w, r / 1024 }' |
      tee -a "$report"
    large_rss[$name]=$kb
  }
  declare -A large_rss
  large_row "crushlet pack" "$crushlet" "$large" "$large.lzss"
  large_row "crushlet unpack" "$crushlet" -u "$large.lzss" "$large.u.out"
  cmp -s "$large" "$large.u.out" || { echo "bench: the large file does not round-trip" >&2; exit 1; }
  rm -f "$large.u.out"
  if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
    cmake -S . -B "$build/windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$build/windows" --target crushlet >/dev/null
    [[ -d $build/wine-prefix ]] || bash scripts/wine-prefix.sh setup "$build/wine-prefix" >/dev/null
    export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all
    large_row "crushlet.exe pack (Wine)" wine "$build/windows/packer/crushlet.exe" "$large" "$large.w.lzss"
    cmp -s "$large.lzss" "$large.w.lzss" || { echo "bench: crushlet.exe packs the large file to other bytes" >&2; exit 1; }
    large_row "crushlet.exe unpack (Wine)" wine "$build/windows/packer/crushlet.exe" -u "$large.w.lzss" "$large.w.out"
    cmp -s "$large" "$large.w.out" || { echo "bench: crushlet.exe does not unpack the large file" >&2; exit 1; }
    rm -f "$large.w.lzss" "$large.w.out"
    bash scripts/wine-prefix.sh cleanup "$build/wine-prefix" >/dev/null || true
  fi
  echo | tee -a "$report"
  echo '```' >>"$report"
  check "3.9 GiB pack peak RSS MiB" "$(awk -v r="${large_rss[crushlet pack]}" 'BEGIN{printf "%.1f", r/1024}')" 64
  check "3.9 GiB unpack peak RSS MiB" "$(awk -v r="${large_rss[crushlet unpack]}" 'BEGIN{printf "%.1f", r/1024}')" 16
  echo '```' >>"$report"
  rm -f "$large.lzss"
fi
echo "results: $report"
