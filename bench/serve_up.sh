#!/usr/bin/env bash
# Load test of GET /up: `journal serve` (or, while the executable has no `serve` command, the same
# serve loop in bench/kernel_http_server) against a minimal Boost.Beast server answering the same
# page, one after the other in one run, with wrk on 127.0.0.1: 64 connections, DURATION each.
# Then a path no route answers, asked for as JSON, so each request passes the whole global
# middleware stack (security headers, trusted hosts, CORS, method spoofing and the input steps)
# before its JSON 404 page. The subject runs in production with APP_URL on 127.0.0.1, so the
# trusted-host check runs and passes. Prints the rates, the p99 latencies and both ratios to the
# minimal server's rate; the targets are at least 0.70 for /up and 0.60 for the 404. Last, the
# routed JSON handler GET /api/version, whose target is at least 0.60 too.
set -euo pipefail

BUILD=${BUILD:-build}
DURATION=${DURATION:-10s}
CONNECTIONS=64
WRK_THREADS=${WRK_THREADS:-4}
TARGET=0.70
TARGET_404=0.60
TARGET_JSON=0.60
name=serve_up
source "$(dirname "$0")/lib/load_test.sh"

# Runs wrk against $1 and prints "requests/s p99"; non-2xx answers are an error unless $2 is "any".
# $3, when given, is one more request header.
load() {
  local header=()
  [ -n "${3:-}" ] && header=(-H "$3")
  wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d1s "${header[@]}" "$1" >/dev/null
  local out
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 5s --latency "${header[@]}" "$1")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  if [ "${2:-}" != any ] && grep -q "Non-2xx" <<<"$out"; then echo "serve_up: non-2xx answers from $1" >&2; echo "$out" >&2; return 1; fi
  echo "$rps $p99"
}

if "$BUILD/journal" --help 2>/dev/null | grep -qw serve; then
  subject="journal serve"
  APP_ENV=production APP_URL=http://127.0.0.1 "$BUILD/journal" serve --port 0 >"$work/subject.log" 2>&1 &
else
  subject="kernel_http_server (the serve loop of \`journal serve\`)"
  "$BUILD/bench/kernel_http_server" 0 >"$work/subject.log" 2>&1 &
fi
pids+=($!)
subject_port=$(wait_for "$work/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')

minimal_port=$(free_port)
"$BUILD/bench/minimal_http_server" "$minimal_port" >"$work/minimal.log" 2>&1 &
pids+=($!)
wait_for "$work/minimal.log" 'listening on ([0-9]+)' >/dev/null

curl -fsS "http://127.0.0.1:$subject_port/up" | cmp -s - <(curl -fsS "http://127.0.0.1:$minimal_port/up") \
  || { echo "serve_up: the two servers answer different pages" >&2; exit 1; }

read -r subject_rps subject_p99 < <(load "http://127.0.0.1:$subject_port/up")
read -r minimal_rps minimal_p99 < <(load "http://127.0.0.1:$minimal_port/up")
curl -sS -o /dev/null -w '%{http_code}' -H 'Accept: application/json' "http://127.0.0.1:$subject_port/no/such/page" \
  2>/dev/null | grep -q 404 || { echo "serve_up: the missing page isn't a 404" >&2; exit 1; }
read -r missing_rps missing_p99 < <(load "http://127.0.0.1:$subject_port/no/such/page" any "Accept: application/json")
read -r json_rps json_p99 < <(load "http://127.0.0.1:$subject_port/api/version")

printf '%-60s %12s req/s   p99 %s\n' "$subject" "$subject_rps" "$subject_p99"
printf '%-60s %12s req/s   p99 %s\n' "minimal Boost.Beast server" "$minimal_rps" "$minimal_p99"
printf '%-60s %12s req/s   p99 %s\n' "$subject, JSON 404 through the global stack" "$missing_rps" "$missing_p99"
printf '%-60s %12s req/s   p99 %s\n' "$subject, routed JSON handler" "$json_rps" "$json_p99"
awk -v s="$subject_rps" -v m="$minimal_rps" -v t="$TARGET" 'BEGIN {
  r = s / m; printf "ratio of rates %.2f (target >= %.2f): %s\n", r, t, (r >= t ? "met" : "NOT met") }'
awk -v s="$missing_rps" -v m="$minimal_rps" -v t="$TARGET_404" 'BEGIN {
  r = s / m; printf "ratio of rates, JSON 404 through the global stack with the security headers on %.2f (target >= %.2f): %s\n", r, t, (r >= t ? "met" : "NOT met") }'
awk -v s="$json_rps" -v m="$minimal_rps" -v t="$TARGET_JSON" 'BEGIN {
  r = s / m; printf "ratio of rates, routed JSON handler %.2f (target >= %.2f): %s\n", r, t, (r >= t ? "met" : "NOT met") }'
