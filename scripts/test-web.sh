#!/usr/bin/env bash
# The page and crushlet.js in Debian's Chromium (web/tests/web.test.mjs): builds the crushlet
# program (release preset), whose bytes the tests hold the page to, and the site (web preset),
# installs the pinned test driver from web/tests/package-lock.json, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-test-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target crushlet
cmake --workflow --preset web
cd web/tests
npm ci --no-audit --no-fund
npm test
