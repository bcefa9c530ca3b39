#!/usr/bin/env bash
# One writer trying to bury the front page: `journal serve` (production) with one signed-in
# account that posts published articles from CLIENTS (default 8) loops for DURATION seconds (default 10),
# each with a body of BODY_BYTES (default 20000). Prints how many were created and how many
# refused (429), then the front page's size, its rate under wrk (64 connections, 5 s) and the
# server's peak resident memory. The target is at most the studio's limit: 20 at once, then one
# each 3 s (20 a minute).
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
CLIENTS=${CLIENTS:-8}
DURATION=${DURATION:-10}
BODY_BYTES=${BODY_BYTES:-20000}
LIMIT=20
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
name=studio_swamp
source "$(dirname "$0")/lib/load_test.sh"

serve_journal "$work/journal" APP_ENV=production APP_URL=http://127.0.0.1 APP_KEY="$KEY" DB_CONNECTION=sqlite \
  SESSION_DRIVER=database CACHE_STORE=database
base="http://127.0.0.1:$port"

jar="$work/writer"
curl -fsS -c "$jar" -o /dev/null "$base/login"
token=$(awk '$6 == "XSRF-TOKEN" {print "X-XSRF-TOKEN: " $7}' "$jar")
status=$(curl -s -b "$jar" -c "$jar" -o /dev/null -w '%{http_code}' -H "$token" -H 'Accept: application/json' \
  --data 'name=Ed&email=ed%40example.com&password=password1&password_confirmation=password1' "$base/register")
[ "$status" = 302 ] || { echo "$name: registration answered $status" >&2; exit 1; }
token=$(awk '$6 == "XSRF-TOKEN" {print "X-XSRF-TOKEN: " $7}' "$jar")
body=$(head -c "$BODY_BYTES" /dev/zero | tr '\0' 'w')
printf 'title=Swamp&category=Notes&excerpt=One+more.&published=1&body=%s' "$body" >"$work/post"

writers=()
for i in $(seq "$CLIENTS"); do
  (
    end=$((SECONDS + DURATION))
    while [ "$SECONDS" -lt "$end" ]; do
      curl -s -b "$jar" -o /dev/null -w '%{http_code}\n' -H "$token" -H 'Accept: application/json' \
        --data-binary @"$work/post" "$base/studio/posts"
    done >"$work/writes$i"
  ) &
  writers+=($!)
done
wait "${writers[@]}"
created=$(cat "$work"/writes* | grep -c '^302$' || true)
refused=$(cat "$work"/writes* | grep -c '^429$' || true)
page=$(curl -fsS "$base/" | wc -c)
rate=$(wrk -t2 -c64 -d5s "$base/" | awk '/^Requests\/sec:/ {print $2}')
peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$server/status")
printf '%d clients for %d s: %d posts created, %d refused (429)\n' "$CLIENTS" "$DURATION" "$created" "$refused"
printf 'front page %d bytes, %s req/s, server peak memory %d MiB\n' "$page" "$rate" $((peak / 1024))
awk -v c="$created" -v l=$((LIMIT + (DURATION * LIMIT + 59) / 60)) 'BEGIN { printf "posts created %d (target <= %d): %s\n", c, l, (c <= l ? "met" : "NOT met") }'
