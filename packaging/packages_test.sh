#!/usr/bin/env bash
# Makes the .deb packages of a build, unpacks each into a scratch root (dpkg -x, no root and no
# chroot needed) and checks what each one holds, file by file, and its control data; builds a
# program against the unpacked libcrushlet-dev and runs it on the unpacked libcrushlet1; and
# runs lintian over the packages, which must report no error and no warning.
#
#   packages_test.sh BUILD_DIR VERSION LICENSE
#
# Exits with 77 (skipped) after all other checks when lintian is not installed.
set -euo pipefail

build=$(realpath "$1")
version=$2
license=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "packages_test: $*" >&2
  status=1
}

mkdir -p "$work/all"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

# Each package's files (symbolic links with their targets), directories left out.
declare -A expected
expected[crushlet]="
usr/bin/crushlet
usr/share/doc/crushlet/changelog.gz
usr/share/doc/crushlet/copyright
usr/share/man/man1/crushlet.1.gz"
expected[libcrushlet1]="
usr/$libdir/libcrushlet.so.1 -> libcrushlet.so.$version
usr/$libdir/libcrushlet.so.$version
usr/share/doc/libcrushlet1/changelog.gz
usr/share/doc/libcrushlet1/copyright"
expected[libcrushlet-dev]="
usr/include/crushlet.h
usr/include/crushlet.hpp
usr/$libdir/cmake/crushlet/crushlet-config-version.cmake
usr/$libdir/cmake/crushlet/crushlet-config.cmake
usr/$libdir/cmake/crushlet/crushlet-targets-release.cmake
usr/$libdir/cmake/crushlet/crushlet-targets.cmake
usr/$libdir/libcrushlet.a
usr/$libdir/libcrushlet.so -> libcrushlet.so.1
usr/$libdir/pkgconfig/crushlet.pc
usr/share/doc/libcrushlet-dev/changelog.gz
usr/share/doc/libcrushlet-dev/copyright
usr/share/man/man3/crushlet.3.gz"
expected[greeter]="
usr/bin/greeter
usr/share/doc/greeter/changelog.gz
usr/share/doc/greeter/copyright
usr/share/man/man1/greeter.1.gz"

packages=(crushlet libcrushlet1 libcrushlet-dev)
# The greeter is built only where its X11 packages are.
if grep -q '^set(CPACK_COMPONENTS_ALL ".*greeter' "$build/CPackConfig.cmake"; then
  packages+=(greeter)
fi

made=$(cd "$work/out" && find . -maxdepth 1 -name "*.deb" -printf "%f\n" | sort | tr "\n" " ")
wanted=$(for p in "${packages[@]}"; do echo "${p}_${version}_${arch}.deb"; done | sort | tr '\n' ' ')
[[ $made == "$wanted" ]] || fail "packages made: $made; expected: $wanted"

for package in "${packages[@]}"; do
  deb=$work/out/${package}_${version}_${arch}.deb
  [[ -f $deb ]] || continue
  root=$work/root/$package
  mkdir -p "$root"
  dpkg -x "$deb" "$root"
  got=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort | while read -r f; do
    if [[ -L $f ]]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi
  done)
  want=$(sed '/^$/d' <<<"${expected[$package]}" | sort)
  [[ $got == "$want" ]] || fail "$package holds other files:"$'\n'"$(diff <(echo "$want") <(echo "$got"))"

  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$package: version $(dpkg-deb -f "$deb" Version)"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  [[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "$package: maintainer '$maintainer'"
  # The licence's text in the copyright file is LICENSE's, from "Permission" on.
  licence=$(sed -n '/^License: Expat$/,$p' "$root/usr/share/doc/$package/copyright" |
    tail -n +2 | sed 's/^ //; s/^\.$//')
  [[ $licence == "$(sed -n '/^Permission/,$p' "$license")" ]] ||
    fail "$package: the copyright file's licence is not LICENSE's"
  zcat "$root/usr/share/doc/$package/changelog.gz" | head -1 | grep -q "^crushlet ($version) " ||
    fail "$package: the changelog's last entry is not $version"
  # Everything into one root too, for the program below.
  dpkg -x "$deb" "$work/all"
done

# What a library user gets: the dev package's header, pkg-config file and static library, the
# shared library of libcrushlet1, and nothing of the greeter's.
deps=$(dpkg-deb -f "$work/out/libcrushlet-dev_${version}_${arch}.deb" Depends)
[[ $deps == "libcrushlet1 (= $version)" ]] || fail "libcrushlet-dev depends on: $deps"
for package in crushlet libcrushlet1; do
  deps=$(dpkg-deb -f "$work/out/${package}_${version}_${arch}.deb" Depends)
  [[ $deps != *libx11* ]] || fail "$package depends on X11: $deps"
done
dpkg-deb --ctrl-tarfile "$work/out/libcrushlet1_${version}_${arch}.deb" | tar -xO ./triggers |
  grep -qx 'activate-noawait ldconfig' || fail "libcrushlet1 does not activate the ldconfig trigger"
dpkg-deb --ctrl-tarfile "$work/out/libcrushlet1_${version}_${arch}.deb" | tar -xO ./shlibs |
  grep -qx "libcrushlet 1 libcrushlet1 (>= $version)" || fail "libcrushlet1's shlibs file"
# The trigger does ldconfig's work: no maintainer script of the library's package calls it.
scripts=$(dpkg-deb --ctrl-tarfile "$work/out/libcrushlet1_${version}_${arch}.deb" | tar -t |
  grep -E '/(pre|post)(inst|rm)$' || true)
[[ -z $scripts ]] || fail "libcrushlet1 has maintainer scripts: $scripts"

cat >"$work/version.c" <<'EOF'
#include <crushlet.h>
#include <stdio.h>
int main(void) {
  printf("%d.%d.%d %s\n", CRUSHLET_VERSION_MAJOR, CRUSHLET_VERSION_MINOR, CRUSHLET_VERSION_PATCH,
         crushlet_version());
  return 0;
}
EOF
export PKG_CONFIG_PATH=$work/all/usr/$libdir/pkgconfig
# shellcheck disable=SC2046  # the flags are lists of words
cc "$work/version.c" -o "$work/version" $(pkg-config --cflags --libs crushlet)
got=$(LD_LIBRARY_PATH=$work/all/usr/$libdir "$work/version")
[[ $got == "$version $version" ]] ||
  fail "a program built on the unpacked packages says '$got' (header, library)"
[[ $(pkg-config --modversion crushlet) == "$version" ]] || fail "crushlet.pc's version"

if ! command -v lintian >/dev/null; then
  echo "packages_test: lintian is not installed (apt-get install lintian); not run" >&2
  ((status == 0)) && exit 77
  exit $status
fi
# lintian warns that it runs as root; that line is not a finding.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$work"/out/*.deb >"$work/lintian.log" 2>&1; then
  fail "lintian:"$'\n'"$(grep -v 'running with root privileges' "$work/lintian.log")"
fi
((status == 0)) && echo "packages ${packages[*]} $version: contents, control data and lintian as expected"
exit $status
