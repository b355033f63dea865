#!/usr/bin/env bash
# End-to-end check of the greeter window on a private Xvfb server: the window is found by its
# title, carries its name and class, gets a large default size, shows the greeting centred
# (within 3 px) at its default size and after being made larger and smaller, and ends the
# program with exit code 0 when closed through WM_DELETE_WINDOW and with Alt+F4.
#
# Environment:
#   GREETER_CMD         command that starts the program, split at spaces, e.g.
#                       "build/greeter/greeter/greeter" or "wine greeter.exe" (required)
#   GREETER_TOOLS_DIR   folder of the helpers send_delete_window and greeting_boxes (required)
#   GREETER_SHOT_DIR    where to keep the screenshots, greeter-WxH.png (default: not kept)
#   GREETER_BACKGROUND  colour of the client area as R,G,B (default 240,240,240)
#   GREETER_WM_CLASS    class expected in WM_CLASS; empty to skip the check (default GreetBox)
#   GREETER_QUIET       1 if the program must print nothing (default 1)
#   GREETER_SETTLE_SECONDS  longest wait for the window or a repaint (default 10; a first start
#                       of a slower runner may need more)
#
# Installs nothing: it needs Xvfb, xdotool, xprop and ImageMagick's import and convert.
set -euo pipefail

: "${GREETER_CMD:?set GREETER_CMD to the command that starts the greeter}"
: "${GREETER_TOOLS_DIR:?set GREETER_TOOLS_DIR to the folder of the test helpers}"
GREETER_SHOT_DIR=${GREETER_SHOT_DIR:-}
GREETER_BACKGROUND=${GREETER_BACKGROUND:-240,240,240}
GREETER_WM_CLASS=${GREETER_WM_CLASS-GreetBox}
GREETER_QUIET=${GREETER_QUIET:-1}

readonly SCREEN_WIDTH=1024 SCREEN_HEIGHT=768
readonly CENTRE_TOLERANCE=3                           # pixels
readonly SETTLE_SECONDS=${GREETER_SETTLE_SECONDS:-10} # for the server, the window, a repaint
readonly EXIT_SECONDS=5                               # for the program to end once closed
readonly SERVER_LIFETIME=600                          # the server ends even if this script is killed

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in Xvfb xdotool xprop import convert; do
  command -v "$tool" >/dev/null ||
    fail "$tool not found (packages: xvfb xdotool x11-utils imagemagick)"
done

work=$(mktemp -d)
xvfb_pid=
greeter_pid=
cleanup() {
  set +e  # everything here must run, even when a process is already gone
  [[ -n $greeter_pid ]] && kill "$greeter_pid" 2>/dev/null
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP  # so that the cleanup runs when the test is stopped

# Seconds since the epoch with a fraction, for deadlines.
now() { date +%s.%N; }
before() { awk -v now="$(now)" -v deadline="$1" 'BEGIN { exit !(now < deadline) }'; }
deadline_in() { awk -v now="$(now)" -v seconds="$1" 'BEGIN { printf "%.3f", now + seconds }'; }

start_server() {
  # -displayfd: the server picks a free display and writes its number once it accepts clients.
  timeout "$SERVER_LIFETIME" Xvfb -displayfd 3 -nolisten tcp \
    -screen 0 "${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local deadline
  deadline=$(deadline_in "$SETTLE_SECONDS")
  until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    before "$deadline" || fail "Xvfb gave no display number"
    sleep 0.05
  done
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}

start_greeter() {
  # shellcheck disable=SC2086  # the command is split at spaces on purpose
  $GREETER_CMD >"$work/stdout" 2>"$work/stderr" &
  greeter_pid=$!
  window=$(timeout "$SETTLE_SECONDS" xdotool search --sync --onlyvisible --name '^Hello!$' |
    head -n 1) || fail "no visible window titled Hello!"
}

# Waits for the program to end and checks that it ended with code 0 and printed nothing.
expect_clean_exit() {
  local how=$1 deadline code=0
  deadline=$(deadline_in "$EXIT_SECONDS")
  while kill -0 "$greeter_pid" 2>/dev/null; do
    before "$deadline" || fail "still running ${EXIT_SECONDS}s after $how"
    sleep 0.05
  done
  wait "$greeter_pid" || code=$?
  greeter_pid=
  [[ $code == 0 ]] || fail "exit code $code after $how"
  if [[ $GREETER_QUIET == 1 ]]; then
    [[ ! -s $work/stdout && ! -s $work/stderr ]] ||
      fail "output after $how: $(cat "$work/stdout" "$work/stderr")"
  fi
}

check_properties() {
  local properties
  properties=$(xprop -id "$window" WM_NAME _NET_WM_NAME WM_CLASS)
  grep -qx 'WM_NAME(STRING) = "Hello!"' <<<"$properties" || fail "WM_NAME: $properties"
  grep -qx '_NET_WM_NAME(UTF8_STRING) = "Hello!"' <<<"$properties" ||
    fail "_NET_WM_NAME: $properties"
  if [[ -n $GREETER_WM_CLASS ]]; then
    grep -q "^WM_CLASS(STRING) = .*\"$GREETER_WM_CLASS\"$" <<<"$properties" ||
      fail "WM_CLASS: $properties"
  fi
}

# The system chooses a large share of the screen when the program leaves the size to it.
check_default_size() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
  ((WIDTH >= SCREEN_WIDTH / 2 && WIDTH <= SCREEN_WIDTH &&
    HEIGHT >= SCREEN_HEIGHT / 2 && HEIGHT <= SCREEN_HEIGHT)) ||
    fail "default size ${WIDTH}x${HEIGHT} is not a large share of ${SCREEN_WIDTH}x${SCREEN_HEIGHT}"
}

# Measures a screenshot; sets image_*, client_*, cell_*, ink_* (x y w h), or returns 1.
measure() {
  local boxes
  boxes=$(convert "$1" -depth 8 ppm:- | "$GREETER_TOOLS_DIR/greeting_boxes" "$GREETER_BACKGROUND") ||
    return 1
  [[ $boxes != *none* ]] || return 1
  read -r _ image_w image_h _ client_x client_y client_w client_h \
    _ cell_x cell_y cell_w cell_h _ ink_x ink_y ink_w ink_h <<<"$boxes"
}

# Twice the distance between the centres of a box and the client area along one axis.
off_centre() { echo $(( ($1 * 2 + $2) - ($3 * 2 + $4) )); }

# The greeting is one line centred in the client area. A line wider than the window is clipped
# at both edges: its white cell then fills the width, and only its height is measured.
centred() {
  local dx dy
  dy=$(off_centre "$ink_y" "$ink_h" "$client_y" "$client_h")
  if ((cell_x == client_x && cell_w == client_w)); then
    dx=0
  else
    dx=$(off_centre "$ink_x" "$ink_w" "$client_x" "$client_w")
  fi
  ((${dx#-} <= 2 * CENTRE_TOLERANCE && ${dy#-} <= 2 * CENTRE_TOLERANCE)) &&
    ((ink_x >= cell_x && ink_x + ink_w <= cell_x + cell_w)) &&
    ((ink_y >= cell_y && ink_y + ink_h <= cell_y + cell_h)) &&
    { [[ -z ${line_height:-} ]] || ((ink_h == line_height)); }
}

# Screenshots the window until it is the expected size with the greeting centred, keeping the
# last screenshot as greeter-WxH.png.
expect_centred() {
  local width=$1 height=$2 deadline shot="$work/shot.png"
  deadline=$(deadline_in "$SETTLE_SECONDS")
  until import -window "$window" "$shot" 2>/dev/null && measure "$shot" &&
    ((image_w == width && image_h == height)) && centred; do
    before "$deadline" ||
      fail "${width}x${height}: not centred: image ${image_w:-?}x${image_h:-?}" \
        "client ${client_x:-?},${client_y:-?} ${client_w:-?}x${client_h:-?}" \
        "cell ${cell_x:-?},${cell_y:-?} ${cell_w:-?}x${cell_h:-?}" \
        "ink ${ink_x:-?},${ink_y:-?} ${ink_w:-?}x${ink_h:-?}"
    sleep 0.1
  done
  # The first measure fixes the line's height: a wrapped line would be taller.
  line_height=${line_height:-$ink_h}
  if [[ -n $GREETER_SHOT_DIR ]]; then
    mkdir -p "$GREETER_SHOT_DIR"
    cp "$shot" "$GREETER_SHOT_DIR/greeter-${width}x${height}.png"
  fi
  echo "ok ${width}x${height}: client ${client_w}x${client_h}, ink ${ink_w}x${ink_h} at ${ink_x},${ink_y}"
}

resize_and_expect_centred() {
  xdotool windowsize "$window" "$1" "$2"
  expect_centred "$1" "$2"
}

start_server

start_greeter
check_properties
check_default_size
eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
expect_centred "$WIDTH" "$HEIGHT"
# A screenshot holds only what is on the screen, so the window goes to the corner to grow.
xdotool windowmove "$window" 0 0
resize_and_expect_centred 960 720   # larger
resize_and_expect_centred 640 400   # smaller
resize_and_expect_centred 320 200   # about the line's width
resize_and_expect_centred 200 120   # narrower than the line
"$GREETER_TOOLS_DIR/send_delete_window" "$window"
expect_clean_exit "WM_DELETE_WINDOW"
echo "ok closed by WM_DELETE_WINDOW"

start_greeter
# No window manager gives the window the focus, so the test does, and waits until it has it.
timeout "$SETTLE_SECONDS" xdotool windowfocus --sync "$window"
xdotool key alt+F4
expect_clean_exit "Alt+F4"
echo "ok closed by Alt+F4"
