#!/usr/bin/env bash
# The journal's pages on a throttled phone in headless Chromium, with and without server
# rendering: bench/pages_phone.mjs says what it measures. Uses the built front end (public/build,
# bootstrap/ssr), built here when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${BUILD:-build}")
[[ -e public/build/manifest.json && -e bootstrap/ssr/app.js ]] || scripts/build-front-end
JOURNAL_EXECUTABLE="$BUILD/journal" exec node bench/pages_phone.mjs
