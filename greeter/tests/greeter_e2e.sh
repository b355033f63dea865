#!/usr/bin/env bash
# End-to-end checks of the greeter window, each case on a private Xvfb server of its own (the
# table of cases is at the end). The window is found by its title, carries its name, class,
# process and machine, answers a window manager's ping, gets a large default size, and shows
# the greeting centred (within 3 px) at its default size and after being made larger and
# smaller; at 192 dpi (Xft.dpi, or the screen's own) the line is twice as high, and where
# fontconfig offers a symbol font first for sans-serif it is still drawn in a text font. The
# program ends with exit code 0 when the window is closed through WM_DELETE_WINDOW, with Alt+F4
# or by another client destroying it, and with exit code 1 and one line of its own when the
# display goes away or no font has the greeting's letters.
#
# Environment:
#   GREETER_CMD         command that starts the program, split at spaces, e.g.
#                       "build/greeter/greeter/greeter" or "wine greeter.exe" (required)
#   GREETER_TOOLS_DIR   folder of the helpers send_delete_window, ping_window and
#                       greeting_boxes (required)
#   GREETER_SHOT_DIR    where to keep the screenshots, greeter-WxH.png, and of cases other than
#                       the first greeter-CASE-WxH.png (default: not kept)
#   GREETER_BACKGROUND  colour of the client area as R,G,B (default 240,240,240)
#   GREETER_WM_CLASS    class expected in WM_CLASS; empty to skip the check (default GreetBox)
#   GREETER_QUIET       1 if the program must print nothing (default 1)
#   GREETER_SETTLE_SECONDS  longest wait for the window or a repaint (default 10; a first start
#                       of a slower runner may need more)
#   GREETER_SKIP_CASES  names of cases to leave out, separated by spaces, for a build that
#                       does not have what they check (default none)
#   GREETER_SYMBOL_FONT a font file without Latin letters (default Wine's Webdings,
#                       /usr/share/wine/fonts/webdings.ttf, of the package fonts-wine)
#
# Installs nothing: it needs Xvfb, xdotool, xprop, fc-query and ImageMagick's import and
# convert.
set -euo pipefail

: "${GREETER_CMD:?set GREETER_CMD to the command that starts the greeter}"
: "${GREETER_TOOLS_DIR:?set GREETER_TOOLS_DIR to the folder of the test helpers}"
GREETER_SHOT_DIR=${GREETER_SHOT_DIR:-}
GREETER_BACKGROUND=${GREETER_BACKGROUND:-240,240,240}
GREETER_WM_CLASS=${GREETER_WM_CLASS-GreetBox}
GREETER_QUIET=${GREETER_QUIET:-1}
GREETER_SKIP_CASES=${GREETER_SKIP_CASES:-}
GREETER_SYMBOL_FONT=${GREETER_SYMBOL_FONT:-/usr/share/wine/fonts/webdings.ttf}

readonly SCREEN_WIDTH=1024 SCREEN_HEIGHT=768
readonly CENTRE_TOLERANCE=3                           # pixels
readonly HEIGHT_TOLERANCE=2                           # pixels, for a line in a larger font
readonly SETTLE_SECONDS=${GREETER_SETTLE_SECONDS:-10} # for the server, the window, a repaint
readonly EXIT_SECONDS=5                               # for the program to end once closed
readonly SERVER_LIFETIME=600                          # the server ends even if this script is killed

fail() {
  echo "FAIL: ${case_name:+$case_name: }$*" >&2
  exit 1
}

for tool in Xvfb xdotool xprop fc-query import convert; do
  command -v "$tool" >/dev/null ||
    fail "$tool not found (packages: xvfb xdotool x11-utils fontconfig imagemagick)"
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

# Starts a server whose screen has the given density.
start_server() {
  local dpi=$1 deadline
  : >"$work/display"
  # -displayfd: the server picks a free display and writes its number once it accepts clients.
  # -noreset: a resource set before the greeter connects stays, rather than going with the
  # reset that follows the last client's leaving.
  timeout "$SERVER_LIFETIME" Xvfb -displayfd 3 -nolisten tcp -noreset -dpi "$dpi" \
    -screen 0 "${SCREEN_WIDTH}x${SCREEN_HEIGHT}x24" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  deadline=$(deadline_in "$SETTLE_SECONDS")
  until grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    before "$deadline" || fail "Xvfb gave no display number"
    sleep 0.05
  done
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}

stop_server() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

# The resource Xft.dpi, where `xrdb -merge` puts it: the root window's RESOURCE_MANAGER.
set_xft_dpi() {
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1"$'\n'
}

# Writes a fontconfig configuration that puts a font without Latin letters first for
# sans-serif: after the system's fonts (symbol-first), or as the only font (symbol-only).
write_fonts_config() {
  local fonts=$1 family system_fonts=
  [[ -r $GREETER_SYMBOL_FONT ]] ||
    fail "$GREETER_SYMBOL_FONT not found (package fonts-wine; or set GREETER_SYMBOL_FONT)"
  family=$(fc-query -f '%{family[0]}' "$GREETER_SYMBOL_FONT")
  mkdir -p "$work/fonts"
  cp "$GREETER_SYMBOL_FONT" "$work/fonts/"
  [[ $fonts == symbol-first ]] && system_fonts="<include>/etc/fonts/fonts.conf</include>"
  cat >"$work/fonts.conf" <<END
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  $system_fonts
  <dir>$work/fonts</dir>
  <cachedir>$work/font-cache</cachedir>
  <match target="pattern">
    <test name="family"><string>sans-serif</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>$family</string></edit>
  </match>
</fontconfig>
END
}

# Starts the program, with the fontconfig configuration $fonts_config if there is one.
launch_greeter() {
  line_height=  # fixed again by the first measure of this program's window
  if [[ -n $fonts_config ]]; then
    export FONTCONFIG_FILE=$fonts_config
  fi
  # shellcheck disable=SC2086  # the command is split at spaces on purpose
  $GREETER_CMD >"$work/stdout" 2>"$work/stderr" &
  greeter_pid=$!
  unset FONTCONFIG_FILE
}

start_greeter() {
  launch_greeter
  window=$(timeout "$SETTLE_SECONDS" xdotool search --sync --onlyvisible --name '^Hello!$' |
    head -n 1) || fail "no visible window titled Hello!"
}

# Waits for the program to end; sets exit_code.
wait_for_exit() {
  local how=$1 deadline
  deadline=$(deadline_in "$EXIT_SECONDS")
  while kill -0 "$greeter_pid" 2>/dev/null; do
    before "$deadline" || fail "still running ${EXIT_SECONDS}s after $how"
    sleep 0.05
  done
  exit_code=0
  wait "$greeter_pid" || exit_code=$?
  greeter_pid=
}

# Waits for the program to end and checks that it ended with code 0 and printed nothing.
expect_clean_exit() {
  local how=$1
  wait_for_exit "$how"
  [[ $exit_code == 0 ]] || fail "exit code $exit_code after $how"
  if [[ $GREETER_QUIET == 1 ]]; then
    [[ ! -s $work/stdout && ! -s $work/stderr ]] ||
      fail "output after $how: $(cat "$work/stdout" "$work/stderr")"
  fi
}

# Waits for the program to end and checks that it ended with code 1, having said why in one
# line on standard error that matches the pattern.
expect_failure() {
  local how=$1 pattern=$2 errors
  wait_for_exit "$how"
  errors=$(cat "$work/stderr")
  [[ $exit_code == 1 ]] || fail "exit code $exit_code after $how; stderr: $errors"
  [[ ! -s $work/stdout ]] || fail "output after $how: $(cat "$work/stdout")"
  # shellcheck disable=SC2053  # the pattern is matched as a pattern
  [[ $(wc -l <"$work/stderr") == 1 && $errors == $pattern ]] ||
    fail "after $how, stderr is not one line like '$pattern': $errors"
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
# last screenshot.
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
    cp "$shot" "$GREETER_SHOT_DIR/greeter${shot_infix}-${width}x${height}.png"
  fi
  echo "ok ${width}x${height}: client ${client_w}x${client_h}, ink ${ink_w}x${ink_h} at ${ink_x},${ink_y}"
}

resize_and_expect_centred() {
  xdotool windowsize "$window" "$1" "$2"
  expect_centred "$1" "$2"
}

# The steps of the cases. start_greeter comes first in each case that needs a window.

check_properties() {
  local properties
  properties=$(xprop -id "$window" WM_NAME _NET_WM_NAME WM_CLASS _NET_WM_PID WM_CLIENT_MACHINE)
  grep -qx 'WM_NAME(STRING) = "Hello!"' <<<"$properties" || fail "WM_NAME: $properties"
  grep -qx '_NET_WM_NAME(UTF8_STRING) = "Hello!"' <<<"$properties" ||
    fail "_NET_WM_NAME: $properties"
  if [[ -n $GREETER_WM_CLASS ]]; then
    grep -q "^WM_CLASS(STRING) = .*\"$GREETER_WM_CLASS\"$" <<<"$properties" ||
      fail "WM_CLASS: $properties"
  fi
  # The process that owns the window, and its machine: what a window manager needs to offer
  # to end a program that hangs.
  grep -qx "_NET_WM_PID(CARDINAL) = $greeter_pid" <<<"$properties" ||
    fail "_NET_WM_PID, the program being $greeter_pid: $properties"
  grep -qx "WM_CLIENT_MACHINE(STRING) = \"$(hostname)\"" <<<"$properties" ||
    fail "WM_CLIENT_MACHINE, this machine being $(hostname): $properties"
  echo "ok properties"
}

# A window manager's ping is answered while the program waits for its messages.
answers_ping() {
  "$GREETER_TOOLS_DIR/ping_window" "$window" "$SETTLE_SECONDS" || fail "ping not answered"
  echo "ok ping answered"
}

# The system chooses a large share of the screen when the program leaves the size to it.
check_default_size() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
  ((WIDTH >= SCREEN_WIDTH / 2 && WIDTH <= SCREEN_WIDTH &&
    HEIGHT >= SCREEN_HEIGHT / 2 && HEIGHT <= SCREEN_HEIGHT)) ||
    fail "default size ${WIDTH}x${HEIGHT} is not a large share of ${SCREEN_WIDTH}x${SCREEN_HEIGHT}"
}

centred_at_default_size() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
  expect_centred "$WIDTH" "$HEIGHT"
}

# The line's ink at the default size, at 96 dpi in the system's fonts, for the cases that
# compare with it.
remember_desktop_ink() {
  centred_at_default_size
  desktop_ink_w=$ink_w desktop_ink_h=$ink_h
}

needs_desktop_ink() {
  [[ -n ${desktop_ink_h:-} ]] || fail "needs the case 'desktop' first, for the line's size"
}

# The greeting keeps its physical size: twice the pixels at twice the density.
twice_as_high() {
  needs_desktop_ink
  centred_at_default_size
  ((ink_h >= 2 * desktop_ink_h - HEIGHT_TOLERANCE &&
    ink_h <= 2 * desktop_ink_h + HEIGHT_TOLERANCE)) ||
    fail "line ${ink_h} px high, not twice the ${desktop_ink_h} px at 96 dpi"
}

# In the font of the desktop, not in the symbols of the font first in line.
drawn_as_on_the_desktop() {
  needs_desktop_ink
  centred_at_default_size
  ((ink_w == desktop_ink_w && ink_h == desktop_ink_h)) ||
    fail "line ${ink_w}x${ink_h} px, not the ${desktop_ink_w}x${desktop_ink_h} px of the desktop"
}

resizes() {
  # A screenshot holds only what is on the screen, so the window goes to the corner to grow.
  xdotool windowmove "$window" 0 0
  resize_and_expect_centred 960 720 # larger
  resize_and_expect_centred 640 400 # smaller
  resize_and_expect_centred 320 200 # about the line's width
  resize_and_expect_centred 200 120 # narrower than the line
}

closed_by_delete_window() {
  "$GREETER_TOOLS_DIR/send_delete_window" "$window"
  expect_clean_exit "WM_DELETE_WINDOW"
  echo "ok closed by WM_DELETE_WINDOW"
}

closed_by_alt_f4() {
  # No window manager gives the window the focus, so the test does, and waits until it has it.
  timeout "$SETTLE_SECONDS" xdotool windowfocus --sync "$window"
  xdotool key alt+F4
  expect_clean_exit "Alt+F4"
  echo "ok closed by Alt+F4"
}

# As a session manager or `xdotool windowclose` does it: XDestroyWindow from another client.
destroyed_by_another_client() {
  xdotool windowclose "$window"
  expect_clean_exit "the window's destruction by another client"
  echo "ok ended when another client destroyed the window"
}

display_lost() {
  stop_server
  expect_failure "the end of the X server" "greeter: *"
  echo "ok display lost: $(cat "$work/stderr")"
}

fails_to_start_without_a_font() {
  launch_greeter
  expect_failure "a start without a font for the greeting" "greeter: no font to draw with"
  echo "ok no font to draw with"
}

# One case a row: its name; the screen's density in dpi; the resource Xft.dpi, or - for none;
# the fonts: system, or symbol-first (the system's, with a font without Latin letters first in
# line for sans-serif), or symbol-only (that font alone); then the steps, in order.
cases=(
  "desktop                | 96  | -   | system       | start_greeter remember_desktop_ink check_properties answers_ping check_default_size resizes closed_by_delete_window"
  "alt-f4                 | 96  | -   | system       | start_greeter closed_by_alt_f4"
  "destroyed-from-outside | 96  | -   | system       | start_greeter destroyed_by_another_client"
  "xft-dpi-192            | 96  | 192 | system       | start_greeter twice_as_high closed_by_delete_window"
  "screen-of-192-dpi      | 192 | -   | system       | start_greeter twice_as_high closed_by_delete_window"
  "symbol-font-first      | 96  | -   | symbol-first | start_greeter drawn_as_on_the_desktop closed_by_delete_window"
  "only-a-symbol-font     | 96  | -   | symbol-only  | fails_to_start_without_a_font"
  "display-lost           | 96  | -   | system       | start_greeter display_lost"
)

for row in "${cases[@]}"; do
  IFS='|' read -r case_name dpi xft_dpi fonts steps <<<"$row"
  read -r case_name <<<"$case_name"  # without the padding
  read -r dpi <<<"$dpi"
  read -r xft_dpi <<<"$xft_dpi"
  read -r fonts <<<"$fonts"
  if [[ " $GREETER_SKIP_CASES " == *" $case_name "* ]]; then
    echo "skip $case_name"
    continue
  fi
  echo "case $case_name"
  shot_infix=
  [[ $case_name == desktop ]] || shot_infix=-$case_name
  start_server "$dpi"
  [[ $xft_dpi == - ]] || set_xft_dpi "$xft_dpi"
  fonts_config=
  if [[ $fonts != system ]]; then
    write_fonts_config "$fonts"
    fonts_config=$work/fonts.conf
  fi
  for step in $steps; do
    "$step"
  done
  [[ -z $xvfb_pid ]] || stop_server
done
case_name=
