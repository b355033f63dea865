#!/usr/bin/env bash
# Without a display to open, the greeter says so in one line on stderr and exits with code 1,
# rather than waiting for ever for messages that cannot come.
#
# Usage: greeter_without_display.sh PROGRAM
set -uo pipefail
program=${1:?usage: greeter_without_display.sh PROGRAM}
status=0

# No DISPLAY at all, and a display that no server answers.
for display in "" ":65000"; do
  errors=$(DISPLAY=$display timeout 10 "$program" 2>&1 >/dev/null)
  code=$?
  if [[ $code != 1 || $errors != "greeter: cannot open display" ]]; then
    echo "FAIL: DISPLAY='$display': exit code $code, stderr: '$errors'" >&2
    status=1
  fi
done
exit $status
