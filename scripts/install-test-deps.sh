#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run again: it asks apt
# only for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config libgtest-dev lintian
  libx11-dev libxft-dev fontconfig fonts-dejavu-core xvfb xdotool x11-utils imagemagick
  g++-mingw-w64-i686 wine wine32:i386 fonts-wine libxrender1:i386 libxrandr2:i386
  python3-dev python3-setuptools python3-wheel python3-pip python3-venv python3-pytest
  python3-hypothesis
  emscripten node-acorn chromium
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
if [[ $(id -u) != 0 ]]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
# wine32:i386 runs the 32-bit Windows programs; it comes from the i386 architecture.
if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
# Wine is installed with the packages it recommends (the X, font and graphics libraries of its
# display driver), as on the machines where the tests under Wine were proven; the rest without.
plain=() with_recommends=()
for package in "${missing[@]}"; do
  case $package in
    wine | wine32:i386 | fonts-wine | *:i386) with_recommends+=("$package") ;;
    *) plain+=("$package") ;;
  esac
done
if ((${#plain[@]})); then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${plain[@]}"
fi
if ((${#with_recommends[@]})); then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${with_recommends[@]}"
fi
