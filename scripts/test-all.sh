#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-test-deps.sh
cmake --workflow --preset release
# The Python binding, built with Debian's python3 and tested against the program just built.
bash scripts/test-python.sh
# The same suite again with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
cmake --workflow --preset asan
# Everything that runs on threads (the threaded encoder, the waitable counter, the library's
# contexts on several threads at once) under ThreadSanitizer.
cmake --workflow --preset tsan
# The page in the browser: crushlet.js and the page in Chromium against the program's bytes.
bash scripts/test-web.sh
