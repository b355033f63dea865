#!/usr/bin/env bash
# The private Wine prefix that the tests of the Windows programs run in.
#
#   wine-prefix.sh setup PREFIX     makes PREFIX afresh and leaves a wineserver running for it
#   wine-prefix.sh cleanup PREFIX   stops that wineserver and every Wine process of the prefix
#
# The tests run as CTest fixtures around these two steps: Wine's first start in a new prefix
# takes many seconds, and with one server kept for the whole run each later program starts in
# a fraction of a second.
set -euo pipefail

action=${1:?usage: wine-prefix.sh setup|cleanup PREFIX}
prefix=${2:?usage: wine-prefix.sh setup|cleanup PREFIX}
export WINEPREFIX=$prefix WINEDEBUG=-all

case $action in
  setup)
    # A server left from an earlier run would go on serving the prefix that is removed here.
    # Wait until it has gone: a prefix made in its place must not meet it.
    if [[ -d $prefix ]]; then
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
    fi
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    # Mono and Gecko are not wanted: the programs use neither, and the offer to fetch them
    # would wait for an answer that nobody gives.
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
    # The menu colour of current Windows, (240,240,240), in place of Wine's white, so that the
    # greeter's background (the menu colour) stands apart from its white text cell on screen.
    wine reg add 'HKCU\Control Panel\Colors' /v Menu /t REG_SZ /d '240 240 240' /f >/dev/null
    wineserver -w            # the prefix is complete once Wine's server has ended
    # One server for the tests, kept until cleanup, or for two minutes after its last program
    # if the run is stopped before that. It runs on in the background, so it must not hold the
    # caller's output open: CTest waits for a test's output to close before it goes on.
    wineserver -p120 </dev/null >/dev/null 2>&1
    # The first program under the new server starts the prefix's services, which takes the
    # longest and has been seen to hang now and then; it happens here, with a limit and a
    # second try, so that the tests meet a prefix that is ready.
    for attempt in 1 2; do
      timeout 60 wine cmd /c exit 0 </dev/null >/dev/null 2>&1 && break
      echo "wine-prefix.sh: Wine's first start in $prefix failed (try $attempt)" >&2
    done
    # That start also starts the desktop process, without a display, and it stays some seconds
    # after its last program; a window program started meanwhile joins that desktop and gets no
    # display driver. Wait for it to end, so that each test's program starts its own.
    for _ in $(seq 60); do
      pgrep -f 'explorer.exe /desktop' >/dev/null || break
      sleep 0.5
    done
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "wine-prefix.sh: unknown step '$action'" >&2
    exit 2
    ;;
esac
