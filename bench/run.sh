#!/usr/bin/env bash
# The benchmark: crushlet's pack and unpack beside gzip -6, gzip -1, zstd -3, lz4 and the plain
# reference encoder of the tests, on the ten-fold corpus, on each corpus file, and on two large
# inputs unlike the corpus (random bytes, JSON records) on all cores. Every command
# runs RUNS times (default 5), all commands alternating within each round, each round starting
# one command later; the table gives the median whole-process wall time and peak RSS, and the
# ratios to gzip -6 (packing) and zstd -d (unpacking) come from the same run. Then the in-process speed (Google Benchmark), and last
# the targets, each PASS or FAIL. Not part of the test suite.
#
# The everyday section packs 24,000,000 bytes of each of the files people pack every day, made
# here: tars of this machine's /usr/include and /usr/bin (names sorted, owner and times fixed,
# cut to size; their full size and a hash of the input are printed, as they differ between
# machines), and generated JSON lines, a web server's access log and a numeric CSV table
# (packer/tests/support/everyday_inputs.h, fixed seeds), with the ten-fold corpus as the
# yardstick: crushlet beside gzip -6, gzip -1, zstd -3 and lz4 on all cores (and zstd -3 -T0),
# on 2 cores and on one core, and crushlet's outputs compared with the reference encoder's.
#
# The last section packs inputs that make the encoder's search trees degenerate (counters,
# timestamps, ramps, sorted data, and two-symbol data, zeros and random bytes beside them), 2 MiB
# of each, and the first 2 MiB of the corpus, on one core: crushlet's cost per byte against the
# corpus's and against the reference encoder's, and its output against the reference's.
#
#   bash bench/run.sh [corpus | everyday | degenerate]   (default all three; environment: RUNS,
#   CRUSHLET_CORPUS_DIR, LARGE)
#
# LARGE=1 adds, once each, packing and unpacking a file of 3.9 GiB made from the corpus, with
# the Linux program and with the 32-bit Windows program under Wine (cross-built into
# build/bench/windows when mingw-w64 and Wine are at hand): time, peak RSS, the same bytes.
set -euo pipefail
section=${1:-all}
case $section in
  all | corpus | everyday | degenerate) ;;
  *) echo "usage: bash bench/run.sh [corpus | everyday | degenerate]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
root=$(pwd)
corpus=${CRUSHLET_CORPUS_DIR:-$root/../shared/corpus}
runs=${RUNS:-5}
build=$root/build/bench
work=$build/data
mkdir -p "$work"

for tool in gzip zstd lz4 tar sha256sum taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCRUSHLET_WINDOWS_TESTS=OFF -DCRUSHLET_BENCH=ON >/dev/null
cmake --build "$build" --target crushlet crushlet_codec_benchmark crushlet_reference_pack \
  crushlet_no_fsync crushlet_make_input >/dev/null
crushlet=$build/packer/crushlet
reference=$build/bench/crushlet_reference_pack
no_fsync=$build/bench/libcrushlet_no_fsync.so
make_input=$build/bench/crushlet_make_input

# The corpus files in the order of the corpus README's table, and ten copies of their
# concatenation.
files=(alice29.txt asyoulik.txt fireworks.jpeg geo.protodata html html_x_4 kppkn.gtb lcet10.txt
  paper-100k.pdf plrabn12.txt urls.10K)
ten=$work/corpus_x10
if [[ $section != degenerate ]]; then
  if [[ ! -f $ten || $(stat -c %s "$ten") != 29283710 ]]; then
    once=$(for f in "${files[@]}"; do cat "$corpus/$f"; done | wc -c)
    for _ in $(seq 10); do for f in "${files[@]}"; do cat "$corpus/$f"; done; done >"$ten"
    echo "built $ten from ten copies of $once bytes"
  fi
  size=$(stat -c %s "$ten")
  [[ $size == 29283710 ]] || { echo "bench: the ten-fold corpus has $size bytes, not 29283710" >&2; exit 1; }
fi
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

# The median of the ratios a_i / b_i * scale of two lists of times taken in the same rounds.
round_ratios() {
  paste <(tr ' ' '\n' <<<"$1" | grep .) <(tr ' ' '\n' <<<"$2" | grep .) |
    awk -v scale="$(awk "BEGIN { print $3 }")" '$2 > 0 { print $1 / $2 * scale }' | median |
    awk '{ printf "%.2f", $1 }'
}

# name|command, with IN and OUT standing for this input's files. The "replacing" rows write
# onto an output that exists before the run (their previous run's), so crushlet flushes the new
# file to disk before the rename; every other row writes a new file.
commands=(
  "crushlet pack|$crushlet IN OUT.lzss"
  "crushlet pack, replacing|$crushlet IN OUT.r.lzss"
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
  "crushlet unpack, replacing|$crushlet -u OUT.lzss OUT.r.out"
  "crushlet unpack, no fsync|env LD_PRELOAD=$no_fsync $crushlet -u OUT.lzss OUT.nf.out"
  "gzip -d|sh -c 'gzip -d -c OUT.gz >OUT.ungz'"
  "zstd -d|zstd -d -q -f OUT.zst -o OUT.unzst"
  "lz4 -d|lz4 -d -q -f OUT.lz4 OUT.unlz4"
)

# The 1-core packing of the degenerate inputs: crushlet and the reference encoder on the same
# core, each writing a new file, and crushlet on the corpus in the same rounds, so that a kind's
# cost is compared with the corpus's as the machine runs at the time (a shared host's speed
# drifts by tens of percent within minutes).
# shellcheck disable=SC2034  # read through a nameref in time_commands
degenerate_commands=(
  "crushlet pack, 1 core|taskset -c 0 $crushlet IN OUT.lzss"
  "reference pack, 1 core|taskset -c 0 $reference IN OUT.ref.lzss"
  "crushlet pack of the corpus, 1 core|taskset -c 0 $crushlet $work/degenerate/corpus-once OUT.corpus.lzss"
)

# Large inputs unlike the corpus, on all cores: random bytes, where every position is a literal
# and the coding loop is the slowest thread, and JSON records, where a few trees take most of
# the positions and cannot be shared out among the workers.
# shellcheck disable=SC2034  # read through a nameref in time_commands
unlike_commands=(
  "crushlet pack|$crushlet IN OUT.lzss"
  "gzip -6|sh -c 'gzip -6 -c IN >OUT.gz'"
  "zstd -3|zstd -3 -q -f IN -o OUT.zst"
)
unlike_kinds=(random json-records)

# The everyday inputs, each tool on all cores, on 2 cores (taskset -c 0,1) and on one core
# (taskset -c 0). gzip and lz4 run on one thread wherever they are; zstd -3 -T0 is zstd on
# all cores, as its users can ask for.
# shellcheck disable=SC2034  # read through a nameref in time_commands
everyday_commands=(
  "crushlet pack|$crushlet IN OUT.lzss"
  "gzip -6|sh -c 'gzip -6 -c IN >OUT.gz'"
  "gzip -1|sh -c 'gzip -1 -c IN >OUT.gz1'"
  "zstd -3|zstd -3 -q -f IN -o OUT.zst"
  "zstd -3 -T0|zstd -3 -T0 -q -f IN -o OUT.mt.zst"
  "lz4|lz4 -q -f IN OUT.lz4"
  "crushlet pack, 2 cores|taskset -c 0,1 $crushlet IN OUT.2.lzss"
  "gzip -6, 2 cores|taskset -c 0,1 sh -c 'gzip -6 -c IN >OUT.2.gz'"
  "gzip -1, 2 cores|taskset -c 0,1 sh -c 'gzip -1 -c IN >OUT.2.gz1'"
  "zstd -3, 2 cores|taskset -c 0,1 zstd -3 -q -f IN -o OUT.2.zst"
  "lz4, 2 cores|taskset -c 0,1 lz4 -q -f IN OUT.2.lz4"
  "crushlet pack, 1 core|taskset -c 0 $crushlet IN OUT.1.lzss"
  "gzip -6, 1 core|taskset -c 0 sh -c 'gzip -6 -c IN >OUT.1.gz'"
  "gzip -1, 1 core|taskset -c 0 sh -c 'gzip -1 -c IN >OUT.1.gz1'"
  "zstd -3, 1 core|taskset -c 0 zstd -3 -q -f IN -o OUT.1.zst"
  "lz4, 1 core|taskset -c 0 lz4 -q -f IN OUT.1.lz4"
)
everyday_size=24000000
everyday_generated=(json-lines web-log csv-table)
everyday_kinds=(usr-include.tar usr-bin.tar "${everyday_generated[@]}" corpus-x10)

declare -A wall rss rounds
# Times the commands of the array named $1 on the input $2, RUNS rounds, and stores the median
# wall time and peak RSS of each in wall[$3|name] and rss[$3|name]. Outputs go to $4.*.
time_commands() {
  local -n listed=$1
  local input=$2 label=$3 out=$4
  local round i name command target
  declare -A walls=() rsss=()
  local count=${#listed[@]} k
  for ((round = 1; round <= runs; round++)); do
    # Each round starts one command later than the one before, so that no command always
    # follows the same one (a large write pays for the clean-up after the files removed before
    # it). The first round keeps the listed order, which makes the files that unpacking needs.
    for ((k = 0; k < count; k++)); do
      i=$(((k + round - 1) % count))
      name=${listed[$i]%%|*}
      command=${listed[$i]#*|}
      command=${command//IN/$input}
      command=${command//OUT/$out}
      target=${command##* }
      target=${target#>}
      target=${target%\'}
      if [[ $name == *replacing* ]]; then
        # The first round makes the file to be replaced, untimed.
        [[ -f $target ]] || eval "$command" >/dev/null
      else
        # Every other row writes a new file, as a user's first run does; replacing an existing
        # file would make crushlet flush it to disk first, which the other tools never do.
        rm -f "$target"
      fi
      # Start every command with no dirty pages of the one before it waiting to be written:
      # otherwise whoever writes next pays for the previous command's writeback.
      sync
      read -r ms kb < <(eval "measure $command")
      walls[$name]+="$ms "
      rsss[$name]+="$kb "
    done
  done
  for i in "${!listed[@]}"; do
    name=${listed[$i]%%|*}
    wall[$label|$name]=$(tr ' ' '\n' <<<"${walls[$name]}" | grep . | median)
    rounds[$label|$name]=${walls[$name]}
    rss[$label|$name]=$(tr ' ' '\n' <<<"${rsss[$name]}" | grep . | median)
  done
}

check() {  # name, value, limit; appends to $report
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then verdict=PASS; else verdict=FAIL; fi
  printf '%s  %s: %s (limit %s)\n' "$verdict" "$1" "$2" "$3" | tee -a "$report"
}

bench_input() {
  local input=$1 label=$2 out
  out=$work/$(basename "$1")
  local i name command target base
  time_commands commands "$input" "$label" "$out"
  cmp -s "$input" "$out.u.out" || { echo "bench: $label does not round-trip" >&2; exit 1; }
  cmp -s "$input" "$out.r.out" || { echo "bench: $label does not round-trip onto an existing file" >&2; exit 1; }
  cmp -s "$out.lzss" "$out.ref.lzss" || { echo "bench: $label differs from the reference" >&2; exit 1; }
  cmp -s "$out.r.lzss" "$out.ref.lzss" || { echo "bench: $label differs from the reference when replacing" >&2; exit 1; }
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

corpus_section() {
  report=$build/results.md
  : >"$report"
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

  local kind input
  for kind in "${unlike_kinds[@]}"; do
    input=$work/unlike-$kind
    "$make_input" "$kind" 29283710 "$input"
    time_commands unlike_commands "$input" "$kind" "$input"
    # The reference encoder once, untimed, for the bytes.
    "$reference" "$input" "$input.ref.lzss" >/dev/null
    cmp -s "$input.lzss" "$input.ref.lzss" || { echo "bench: $kind differs from the reference" >&2; exit 1; }
  done
  {
    echo "### Large inputs unlike the corpus, all cores (29283710 bytes each, median ms)"
    echo
    echo "| input | crushlet pack | gzip -6 | ratio | zstd -3 | crushlet output bytes |"
    echo "|---|---:|---:|---:|---:|---:|"
    for kind in "${unlike_kinds[@]}"; do
      awk -v k="$kind" -v p="${wall[$kind|crushlet pack]}" -v g="${wall[$kind|gzip -6]}" \
        -v z="${wall[$kind|zstd -3]}" -v o="$(stat -c %s "$work/unlike-$kind.lzss")" \
        'BEGIN { printf "| %s | %d | %d | %.2f | %d | %d |\n", k, p, g, p / g, z, o }'
    done
    echo
  } | tee -a "$report"

  echo "### In process (Google Benchmark, ten-fold corpus)" | tee -a "$report"
  "$build/bench/crushlet_codec_benchmark" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true "$ten" 2>&1 | grep -E 'median|Benchmark|---' |
    sed 's/^/    /' | tee -a "$report"
  echo | tee -a "$report"

  # The targets, on the ten-fold corpus.
  local t pack_limit
  t="ten-fold corpus"
  pack_limit=$([[ $cores -ge 8 ]] && echo 0.15 || echo 0.6)
  echo "### Targets" | tee -a "$report"
  echo '```' >>"$report"
  check "pack on all $cores cores / gzip -6" \
    "$(awk -v a="${wall[$t|crushlet pack]}" -v b="${wall[$t|gzip -6]}" 'BEGIN{printf "%.2f", a/b}')" "$pack_limit"
  check "pack on 1 core / gzip -6 on 1 core" \
    "$(awk -v a="${wall[$t|crushlet pack, 1 core]}" -v b="${wall[$t|gzip -6, 1 core]}" 'BEGIN{printf "%.2f", a/b}')" 1.0
  # The limit for a machine of 2 cores, taken here on 2 of this machine's cores.
  check "pack on 2 cores / gzip -6 on 2 cores" \
    "$(awk -v a="${wall[$t|crushlet pack, 2 cores]}" -v b="${wall[$t|gzip -6, 2 cores]}" 'BEGIN{printf "%.2f", a/b}')" 0.6
  check "unpack / zstd -d" \
    "$(awk -v a="${wall[$t|crushlet unpack]}" -v b="${wall[$t|zstd -d]}" 'BEGIN{printf "%.2f", a/b}')" 0.6
  # The flush before the rename keeps the old file through a crash; it should cost little
  # beyond writing a new file.
  check "unpack onto an existing file / zstd -d to a new file" \
    "$(awk -v a="${wall[$t|crushlet unpack, replacing]}" -v b="${wall[$t|zstd -d]}" 'BEGIN{printf "%.2f", a/b}')" 1.2
  check "pack peak RSS MiB, bounded" "$(awk -v r="${rss[$t|crushlet pack]}" 'BEGIN{printf "%.1f", r/1024}')" 64
  check "unpack peak RSS MiB, bounded" \
    "$(awk -v r="${rss[$t|crushlet unpack]}" 'BEGIN{printf "%.1f", r/1024}')" 16
  echo '```' >>"$report"
  echo "results: $report"
}

# A reproducible tar of /usr/$1 (names sorted, times, owners and groups fixed), cut or repeated
# to $everyday_size bytes into $2; prints the command and the full tar's size.
make_usr_tar() {
  local folder=$1 into=$2 full copies i
  local tar_command=(tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C /usr "$folder")
  full=$("${tar_command[@]}" 2>/dev/null | wc -c)
  copies=$(((everyday_size + full - 1) / full))
  # head closes the pipe once it has its bytes, which stops tar; that ends the run early on
  # purpose, so the status of the pipe is not the measure of success: the size is.
  { for ((i = 0; i < copies; i++)); do "${tar_command[@]}" 2>/dev/null || true; done; } |
    head -c "$everyday_size" >"$into" || true
  [[ $(stat -c %s "$into") == "$everyday_size" ]] || { echo "bench: $into is short" >&2; exit 1; }
  echo "\`${tar_command[*]} | head -c $everyday_size\` (GNU tar $(tar --version | head -n 1 | awk '{ print $NF }'); the whole tar: $full bytes$( ((copies > 1)) && echo ", repeated $copies times"))"
}

everyday_section() {
  report=$build/results-everyday.md
  : >"$report"
  local started started_at ework=$work/everyday kind input label name set
  started=$(date +%s) started_at=$(date -u '+%Y-%m-%d %H:%M UTC')
  mkdir -p "$ework"
  declare -A source=() same=()
  source[usr-include.tar]=$(make_usr_tar include "$ework/usr-include.tar")
  source[usr-bin.tar]=$(make_usr_tar bin "$ework/usr-bin.tar")
  for kind in "${everyday_generated[@]}"; do
    "$make_input" "$kind" "$everyday_size" "$ework/$kind"
    source[$kind]="\`crushlet_make_input $kind $everyday_size\`"
  done
  ln -sf "$ten" "$ework/corpus-x10"
  source[corpus-x10]="the ten-fold corpus"

  local differing=0
  for kind in "${everyday_kinds[@]}"; do
    input=$ework/$kind
    time_commands everyday_commands "$input" "everyday $kind" "$input"
    # The reference encoder once, untimed, for the bytes of all three runs of crushlet.
    "$reference" "$input" "$input.ref.lzss" >/dev/null
    same[$kind]=yes
    for set in "" .2 .1; do
      cmp -s "$input$set.lzss" "$input.ref.lzss" || same[$kind]=DIFFERS
    done
    [[ ${same[$kind]} == yes ]] || differing=$((differing + 1))
    echo "bench: everyday $kind: crushlet ${wall[everyday $kind|crushlet pack]} ms," \
      "gzip -6 ${wall[everyday $kind|gzip -6]} ms" >&2
  done

  # The ratio of a command to gzip -6 on the same cores: the median of the ratios within a
  # round, which follows the shared machine's drift.
  declare -A ratio=()
  local suffix tool
  for kind in "${everyday_kinds[@]}"; do
    label="everyday $kind"
    for suffix in "" ", 2 cores" ", 1 core"; do
      for tool in "crushlet pack" "gzip -1" "zstd -3" "lz4"; do
        ratio[$kind|$tool$suffix]=$(round_ratios "${rounds[$label|$tool$suffix]}" \
          "${rounds[$label|gzip -6$suffix]}" 1)
      done
    done
    ratio[$kind|zstd -3 -T0]=$(round_ratios "${rounds[$label|zstd -3 -T0]}" "${rounds[$label|gzip -6]}" 1)
  done

  everyday_table() {  # title, suffix of the command names, "T0" for the zstd -3 -T0 column
    local title=$1 suffix=$2 t0=${3:-}
    echo "### $title"
    echo
    if [[ -n $t0 ]]; then
      echo "| input | crushlet ms | x gzip -6 | peak RSS MiB | gzip -6 ms | gzip -1 ms | x | zstd -3 ms | x | zstd -3 -T0 ms | x | lz4 ms | x |"
      echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    else
      echo "| input | crushlet ms | x gzip -6 | peak RSS MiB | gzip -6 ms | gzip -1 ms | x | zstd -3 ms | x | lz4 ms | x |"
      echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    fi
    for kind in "${everyday_kinds[@]}"; do
      label="everyday $kind"
      printf '| %s | %d | %s | %.1f | %d | %d | %s | %d | %s |' "$kind" \
        "${wall[$label|crushlet pack$suffix]}" "${ratio[$kind|crushlet pack$suffix]}" \
        "$(awk -v r="${rss[$label|crushlet pack$suffix]}" 'BEGIN { print r / 1024 }')" \
        "${wall[$label|gzip -6$suffix]}" "${wall[$label|gzip -1$suffix]}" \
        "${ratio[$kind|gzip -1$suffix]}" "${wall[$label|zstd -3$suffix]}" "${ratio[$kind|zstd -3$suffix]}"
      if [[ -n $t0 ]]; then printf ' %d | %s |' "${wall[$label|zstd -3 -T0]}" "${ratio[$kind|zstd -3 -T0]}"; fi
      printf ' %d | %s |\n' "${wall[$label|lz4$suffix]}" "${ratio[$kind|lz4$suffix]}"
    done
    echo
  }

  {
    echo "## $started_at, everyday inputs, $cores cores (nproc), median of $runs runs ($(($(date +%s) - started)) s)"
    echo
    echo "Whole process, new output file, median ms; x: the median of the ratios to gzip -6 on the"
    echo "same cores within a round. Inputs of $everyday_size bytes:"
    echo
    for kind in "${everyday_kinds[@]}"; do
      echo "- $kind: ${source[$kind]}, sha256 $(sha256sum <"$ework/$kind" | cut -c 1-16)"
    done
    echo
    everyday_table "All $cores cores" "" T0
    everyday_table "2 cores (taskset -c 0,1)" ", 2 cores"
    everyday_table "One core (taskset -c 0)" ", 1 core"
    echo "### Output bytes (all cores; the same on fewer)"
    echo
    echo "| input | bytes | crushlet | same as reference | gzip -6 | gzip -1 | zstd -3 | lz4 |"
    echo "|---|---:|---:|---|---:|---:|---:|---:|"
    for kind in "${everyday_kinds[@]}"; do
      input=$ework/$kind
      printf '| %s | %d | %d | %s | %d | %d | %d | %d |\n' "$kind" "$(stat -L -c %s "$input")" \
        "$(stat -c %s "$input.lzss")" "${same[$kind]}" "$(stat -c %s "$input.gz")" \
        "$(stat -c %s "$input.gz1")" "$(stat -c %s "$input.zst")" "$(stat -c %s "$input.lz4")"
    done
    echo
  } | tee -a "$report"

  echo "### Targets" | tee -a "$report"
  echo '```' >>"$report"
  for kind in "${everyday_kinds[@]}"; do
    if [[ $kind == corpus-x10 ]]; then continue; fi
    check "everyday $kind, pack on all $cores cores / gzip -6" "${ratio[$kind|crushlet pack]}" 0.3
    check "everyday $kind, pack on 2 cores / gzip -6 on 2 cores" "${ratio[$kind|crushlet pack, 2 cores]}" 1.0
    check "everyday $kind, pack on 1 core / gzip -6 on 1 core" "${ratio[$kind|crushlet pack, 1 core]}" 2.0
  done
  check "ten-fold corpus, pack on all $cores cores / gzip -6" "${ratio[corpus-x10|crushlet pack]}" 0.15
  check "ten-fold corpus, pack on 1 core / gzip -6 on 1 core" "${ratio[corpus-x10|crushlet pack, 1 core]}" 1.0
  check "everyday inputs whose packed bytes differ from the reference encoder's" "$differing" 0
  echo '```' >>"$report"
  # The peers' outputs are only measured; the inputs and crushlet's stay for a look.
  rm -f "$ework"/*.gz "$ework"/*.gz1 "$ework"/*.zst "$ework"/*.lz4
  echo "results: $report"
  ((differing == 0)) || { echo "bench: $differing everyday inputs differ from the reference" >&2; exit 1; }
}

# Each degenerate kind at 2 MiB, and the corpus concatenated once (its first 2 MiB) as the
# yardstick: packed on one core by crushlet and by the reference encoder, and compared byte for
# byte. A kind whose output differs from the reference's makes the script fail at the end.
degenerate_section() {
  report=$build/results-degenerate.md
  : >"$report"
  local started started_at
  started=$(date +%s) started_at=$(date -u '+%Y-%m-%d %H:%M UTC')
  local dsize=$((2 * 1024 * 1024)) dwork=$work/degenerate kind input differing=0
  mkdir -p "$dwork"
  for f in "${files[@]}"; do cat "$corpus/$f"; done >"$dwork/corpus-once"
  if (($(stat -c %s "$dwork/corpus-once") > dsize)); then truncate -s "$dsize" "$dwork/corpus-once"; fi
  local kinds=(corpus-once)
  mapfile -t -O 1 kinds < <("$make_input" --list)
  for kind in "${kinds[@]:1}"; do "$make_input" "$kind" "$dsize" "$dwork/$kind"; done

  declare -A same=()
  for kind in "${kinds[@]}"; do
    input=$dwork/$kind
    time_commands degenerate_commands "$input" "$kind" "$input"
    if cmp -s "$input.lzss" "$input.ref.lzss"; then
      same[$kind]=yes
    else
      same[$kind]=DIFFERS
      differing=$((differing + 1))
    fi
    echo "bench: $kind packed in ${wall[$kind|crushlet pack, 1 core]} ms," \
      "the reference in ${wall[$kind|reference pack, 1 core]} ms" >&2
  done

  local corpus_ns worst_kind worst_ratio=0 worst_ref_kind worst_ref_ratio=0 over=0 slower=0
  declare -A bytes=() ns=() ratio=() paired=() overall=() ref_ratio=()
  local corpus_bytes all_corpus=""
  corpus_bytes=$(stat -c %s "$dwork/corpus-once")
  # The yardstick over the whole section: the median of all the corpus's runs.
  for kind in "${kinds[@]}"; do all_corpus+="${rounds[$kind|crushlet pack of the corpus, 1 core]} "; done
  corpus_ns=$(tr ' ' '\n' <<<"$all_corpus" | grep . | median |
    awk -v s="$corpus_bytes" '{ printf "%.1f", $1 * 1e6 / s }')
  for kind in "${kinds[@]}"; do
    bytes[$kind]=$(stat -c %s "$dwork/$kind")
    ns[$kind]=$(awk -v w="${wall[$kind|crushlet pack, 1 core]}" -v s="${bytes[$kind]}" \
      'BEGIN { printf "%.1f", w * 1e6 / s }')
    # Against the corpus twice: the median of the ratios within each round (paired, which
    # follows the machine's drift), and the median time over the corpus's median of the whole
    # section (which no order of commands within a round can tilt); the larger counts.
    paired[$kind]=$(round_ratios "${rounds[$kind|crushlet pack, 1 core]}" \
      "${rounds[$kind|crushlet pack of the corpus, 1 core]}" "$corpus_bytes / ${bytes[$kind]}")
    overall[$kind]=$(awk -v n="${ns[$kind]}" -v b="$corpus_ns" 'BEGIN { printf "%.2f", n / b }')
    ratio[$kind]=$(awk -v a="${paired[$kind]}" -v b="${overall[$kind]}" \
      'BEGIN { printf "%.2f", (a > b ? a : b) }')
    ref_ratio[$kind]=$(round_ratios "${rounds[$kind|crushlet pack, 1 core]}" \
      "${rounds[$kind|reference pack, 1 core]}" 1)
    if awk -v x="${ratio[$kind]}" -v w="$worst_ratio" 'BEGIN { exit !(x > w) }'; then
      worst_ratio=${ratio[$kind]} worst_kind=$kind
    fi
    if awk -v x="${ref_ratio[$kind]}" -v w="$worst_ref_ratio" 'BEGIN { exit !(x > w) }'; then
      worst_ref_ratio=${ref_ratio[$kind]} worst_ref_kind=$kind
    fi
    if awk -v x="${ratio[$kind]}" 'BEGIN { exit !(x > 2) }'; then over=$((over + 1)); fi
    if awk -v x="${ref_ratio[$kind]}" 'BEGIN { exit !(x > 1) }'; then slower=$((slower + 1)); fi
  done
  {
    echo "## $started_at, degenerate inputs, one core (taskset -c 0), median of $runs runs ($(($(date +%s) - started)) s)"
    echo
    echo "Whole process, new output file. ns/byte: wall time per input byte (median). The corpus (its"
    echo "first ${bytes[corpus-once]} bytes concatenated once) is packed in every round beside each kind:"
    echo "$corpus_ns ns/byte, the median of all its runs. x corpus, paired: the median of the ratios within"
    echo "a round; x corpus, all: ns/byte over the corpus's $corpus_ns; the larger counts. crushlet /"
    echo "reference: the median of the ratios within a round."
    echo
    echo "| input | bytes | crushlet ms | ns/byte | x corpus, paired | x corpus, all | <= 2 | reference ms | ns/byte | crushlet / reference | <= 1 | same bytes |"
    echo "|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---|---|"
    for kind in "${kinds[@]}"; do
      awk -v k="$kind" -v s="${bytes[$kind]}" -v c="${wall[$kind|crushlet pack, 1 core]}" \
        -v n="${ns[$kind]}" -v p="${paired[$kind]}" -v a="${overall[$kind]}" -v x="${ratio[$kind]}" \
        -v r="${wall[$kind|reference pack, 1 core]}" -v q="${ref_ratio[$kind]}" \
        -v same="${same[$kind]}" 'BEGIN {
          printf "| %s | %d | %d | %.1f | %.2f | %.2f | %s | %d | %.1f | %.2f | %s | %s |\n", k, s, c,
            n, p, a, (x <= 2 ? "PASS" : "FAIL"), r, r * 1e6 / s, q, (q <= 1 ? "PASS" : "FAIL"), same }'
    done
    echo
  } | tee -a "$report"

  echo "### Targets" | tee -a "$report"
  echo '```' >>"$report"
  check "pack on 1 core, ns/byte / the corpus's, worst of ${#kinds[@]} inputs ($worst_kind; $over over)" \
    "$worst_ratio" 2.0
  check "pack on 1 core / reference encoder on 1 core, worst ($worst_ref_kind; $slower slower)" \
    "$worst_ref_ratio" 1.0
  check "inputs whose packed bytes differ from the reference encoder's" "$differing" 0
  echo '```' >>"$report"
  echo "results: $report"
  ((differing == 0)) || { echo "bench: $differing inputs differ from the reference" >&2; exit 1; }
}

# LARGE=1: a file of 3.9 GiB (the ten-fold corpus repeated), packed and unpacked once by the
# Linux program and by the 32-bit Windows program under Wine: time, peak RSS, the same bytes.
large_section() {
  report=$build/results-large.md
  : >"$report"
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
}

if [[ $section == all || $section == corpus ]]; then corpus_section; fi
if [[ $section == all || $section == everyday ]]; then everyday_section; fi
if [[ $section == all || $section == degenerate ]]; then degenerate_section; fi
if [[ ${LARGE:-0} == 1 ]]; then large_section; fi
