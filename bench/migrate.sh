#!/usr/bin/env bash
# `journal migrate` on an empty database beside `journal list`, the start-up floor of a command:
# the median wall time of 20 runs each, every migrate run on a new database file (storage/app,
# on the sqlite connection), in an empty directory so that no .env is read. When the end-to-end
# fixture with two migrations is built, its migrate is timed too.
set -euo pipefail

BUILD=${BUILD:-build}
RUNS=20
journal=$(realpath "$BUILD/journal")
fixture=$BUILD/tests/journal-migrations-fixture
[ -x "$fixture" ] && fixture=$(realpath "$fixture") || fixture=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p storage/app
export APP_ENV=local DB_CONNECTION=sqlite

# The median wall time of RUNS runs of the command, in microseconds; each run on a new database.
median_us() {
  rm -f storage/app/database.sqlite*
  "$@" >/dev/null 2>&1  # warms the page cache
  local times=()
  for _ in $(seq "$RUNS"); do
    rm -f storage/app/database.sqlite*
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 }'
}

list=$(median_us "$journal" list)
report() {
  awk -v name="$1" -v us="$2" -v floor="$list" -v runs="$RUNS" 'BEGIN {
    printf "%s: median of %d runs %.2f ms (%.2fx journal list)\n", name, runs, us / 1000, us / floor }'
}
report "journal list" "$list"
report "journal migrate, empty database ($("$journal" migrate:status 2>&1 | grep -c '^[0-9]' || true) migrations)" \
  "$(median_us "$journal" migrate)"
if [ -n "$fixture" ]; then
  report "fixture migrate, empty database (2 migrations)" "$(median_us "$fixture" migrate)"
fi
