#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (with AddressSanitizer and UBSan) in
# build/fuzz, then runs one target, or all of them side by side, for the given time.
#
#   scripts/fuzz.sh <unpack|round_trip|command_line|all> <seconds> [libFuzzer options...]
#
# FUZZ_JOBS=n runs n fuzzing processes per target (libFuzzer's fork mode). New inputs go to
# build/fuzz/corpus/<target>; a crash or a failed check leaves its input in
# build/fuzz/findings/<target>/. A finding that is fixed belongs in fuzz/<target>/seeds, where
# the replay test of every build keeps checking it.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(unpack round_trip command_line)
if (($# < 2)); then
  echo "usage: $0 <${targets[*]// /|}|all> <seconds> [libFuzzer options...]" >&2
  exit 2
fi
which_target=$1
seconds=$2
shift 2
if [[ $which_target == all ]]; then
  chosen=("${targets[@]}")
elif [[ " ${targets[*]} " == *" $which_target "* ]]; then
  chosen=("$which_target")
else
  echo "$0: no fuzz target '$which_target'" >&2
  exit 2
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER="${CXX_FOR_FUZZING:-clang++-14}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCRUSHLET_SANITIZE=ON -DCRUSHLET_FUZZ=ON >/dev/null
cmake --build "$build" --target "${chosen[@]/%/_fuzzer}"

# Inputs of the round trip go through the slow reference encoder: long enough to wrap the
# window several times, short enough to keep thousands of runs a second.
max_len_for() {
  case $1 in
    round_trip) echo 20000 ;;
    unpack) echo 8192 ;;
    *) echo 1024 ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
jobs=${FUZZ_JOBS:-1}
pids=()
for target in "${chosen[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -max_len="$(max_len_for "$target")" -print_final_stats=1
    -artifact_prefix="$findings/")
  [[ -f fuzz/$target/$target.dict ]] && options+=(-dict="fuzz/$target/$target.dict")
  ((jobs > 1)) && options+=(-fork="$jobs")
  echo "fuzzing $target for $seconds s (log: $build/$target.log)"
  "$build/fuzz/${target}_fuzzer" "${options[@]}" "$@" "$corpus" "fuzz/$target/seeds" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${chosen[$i]}: no findings"
  else
    echo "${chosen[$i]}: FINDING, see $build/${chosen[$i]}.log and $build/findings/${chosen[$i]}/"
    status=1
  fi
  # The last progress line carries the number of executions (#n) and the crash count.
  grep -E '^#[0-9]+' "$build/${chosen[$i]}.log" | tail -1 || true
done
exit $status
