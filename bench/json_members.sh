#!/usr/bin/env bash
# CPU per request of JSON bodies with many members: `journal serve` (production, cookie sessions)
# is sent POST /logout with a JSON object of N members and no cookie, the request a visitor can
# send before any token or sign-in check. For each N it prints the server's CPU time for the one
# request (user and system, from /proc), its status and the CPU per thousand members, which stays
# flat while the decoding is linear. The first run raises SERVER_MAX_INPUT_VARS above every N so
# the whole body is decoded; the second keeps the default (1000) and shows the body refused.
# MEMBERS overrides the sizes (default "12500 25000 50000 100000").
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
MEMBERS=${MEMBERS:-"12500 25000 50000 100000"}
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
name=json_members
uses_wrk=no
source "$(dirname "$0")/lib/load_test.sh"
ticks=$(getconf CLK_TCK)

# The CPU time of process $1 so far, in clock ticks.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Serves the journal with SERVER_MAX_INPUT_VARS=$1 and posts each size; prints one line per size.
measure() {
  local dir="$work/vars-$1"
  serve_journal "$dir" APP_ENV=production APP_URL=http://127.0.0.1 APP_KEY="$KEY" SESSION_DRIVER=cookie \
    DB_CONNECTION=sqlite SERVER_MAX_INPUT_VARS="$1"
  local pid=$server
  for n in $MEMBERS; do
    python3 -c 'import json, sys; n = int(sys.argv[1]); print(json.dumps({f"k{i}": i for i in range(n)}))' "$n" >"$dir/body.json"
    local before after status
    before=$(cpu_ticks "$pid")
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 600 -X POST -H 'Content-Type: application/json' \
      -H 'Accept: application/json' --data-binary @"$dir/body.json" "http://127.0.0.1:$port/logout" || true)
    after=$(cpu_ticks "$pid")
    awk -v n="$n" -v v="$1" -v s="$status" -v t=$((after - before)) -v hz="$ticks" -v b="$(stat -c %s "$dir/body.json")" 'BEGIN {
      printf "%8d members (%5.2f MB), max input vars %8d: status %s, CPU %8.2f s, per 1000 members %6.3f s\n",
        n, b / 1e6, v, s, t / hz, t / hz / n * 1000 }'
  done
}

measure 10000000
measure 1000
