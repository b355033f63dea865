#!/usr/bin/env bash
# An interrupt (Ctrl+C; Wine passes SIGINT on as one) while the Windows build of crushlet
# writes its output leaves no temporary file behind, and the old output as it was.
#
#   windows_interrupted_write.sh LINUX_CRUSHLET WINDOWS_CRUSHLET
#
# CRUSHLET_RUNNER is the command that runs the Windows program (for example "wine"). The output
# is large (200 MB of zeros, unpacked from a small file that the Linux build packs), so that
# its write lasts long enough to be interrupted, and the interrupt comes as soon as the
# temporary file appears. An interrupt that comes too late finds the new output complete;
# at least one round must have caught the write.
set -euo pipefail

linux_crushlet=$(realpath "${1:?usage: windows_interrupted_write.sh LINUX WINDOWS}")
windows_crushlet=$(realpath "${2:?usage: windows_interrupted_write.sh LINUX WINDOWS}")
runner=${CRUSHLET_RUNNER:-}
readonly OUTPUT_SIZE=200000000 OLD_CONTENTS="the old contents"

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
head -c "$OUTPUT_SIZE" /dev/zero >zeros
"$linux_crushlet" zeros zeros.lzss >/dev/null
rm zeros

fail() {
  echo "FAIL: $*"
  exit 1
}

caught=0
for delay in 0 0 0.01; do
  printf '%s' "$OLD_CONTENTS" >target.out
  # shellcheck disable=SC2086  # the runner is a command with its arguments
  $runner "$windows_crushlet" -u zeros.lzss target >/dev/null 2>&1 &
  pid=$!
  for _ in {1..6000}; do
    compgen -G '.crushlet-*' >/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before it made its temporary file"
    sleep 0.005
  done
  compgen -G '.crushlet-*' >/dev/null || fail "no temporary file within 30 s"
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
  pid=
  leftover=$(compgen -G '.crushlet-*' || true)
  [[ -z $leftover ]] || fail "interrupted after ${delay}s: the temporary $leftover is left"
  size=$(stat -c %s target.out)
  if cmp -s target.out <(printf '%s' "$OLD_CONTENTS"); then
    caught=$((caught + 1))
    echo "ok interrupted after ${delay}s, while writing: no temporary left, the old output kept"
  elif [[ $size == "$OUTPUT_SIZE" ]]; then
    echo "ok interrupted after ${delay}s, too late: the new output is complete"
  else
    fail "interrupted after ${delay}s: target.out is neither old nor complete ($size bytes)"
  fi
done
((caught > 0)) || fail "no interrupt came while the output was written"
