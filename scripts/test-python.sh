#!/usr/bin/env bash
# Builds and installs the Python binding (python/) and runs its tests.
#
# Debian's /usr/bin/python3 is externally managed, so the binding goes into a virtual
# environment of its own in build/python-venv. It is made with --system-site-packages, so that
# it sees Debian's setuptools, wheel, pytest and hypothesis: nothing comes from an index.
# pack() is compared with the crushlet program of the release build, which is built if absent.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
venv=build/python-venv
program=build/release/packer/crushlet

if [[ ! -x $program ]]; then
  cmake --preset release
  cmake --build --preset release -j6 --target crushlet
fi
"$python" -m venv --system-site-packages --clear "$venv"
# pip builds in python/build; from scratch, as setuptools would keep objects of other flags.
rm -rf python/build
"$venv/bin/python" -m pip install -q --no-build-isolation --no-index --no-deps ./python
CRUSHLET_PROGRAM="$PWD/$program" "$venv/bin/python" -m pytest -q -p no:cacheprovider python/tests
