#!/usr/bin/env bash
# Load test of signing in: POST /login at bcrypt cost 12 to `journal serve` in production with
# .env.example's drivers (sessions and the cache in the database), from 2×nproc connections of
# bench/login_load, each request on a fresh connection from its own address of 127.0.0.0/8 and
# without a session cookie (so the route's 30-a-minute throttle, counted by client address, never
# refuses), passing the forgery check by `sec-fetch-site: same-origin`; every answer must be the
# redirect to the studio. Beside it, in the same run, bench/bcrypt_verify_baseline checking the
# same password against the same hash on nproc threads, once before the sign-ins and once after
# (their mean is the yardstick, so a machine whose load drifts during the run skews the ratio
# less). Each measures DURATION after WARMUP. Prints the rates and the ratio; the target is at
# least 0.80.
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
DURATION=${DURATION:-10s}
WARMUP=${WARMUP:-2s}
THREADS=$(nproc)
CONNECTIONS=$((2 * THREADS))
TARGET=0.80
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
EMAIL=reader@example.org
PASSWORD=correct-horse-battery
name=journal_login
uses_wrk=no
source "$(dirname "$0")/lib/load_test.sh"
command -v sqlite3 >/dev/null || { echo "journal_login: sqlite3 is missing" >&2; exit 1; }
# A duration as wrk takes it (10, 10s, 2m) in seconds.
seconds() { awk -v d="$1" 'BEGIN { n = d + 0; print (d ~ /m$/ ? n * 60 : d ~ /h$/ ? n * 3600 : n) }'; }
# libxcrypt checking PASSWORD against the account's hash on THREADS threads: its checks/s.
baseline() {
  "$BUILD/bench/bcrypt_verify_baseline" "$hash" "$PASSWORD" "$THREADS" "$(seconds "$DURATION")" "$(seconds "$WARMUP")" \
    | awk '$1 == "rate" {print $2}'
}

cd "$work"
mkdir -p storage/app resources/views
cp "$(dirname "$BUILD")/resources/views/app.html" resources/views/app.html
export APP_ENV=production APP_KEY="$KEY" APP_URL=http://127.0.0.1 DB_CONNECTION=sqlite SESSION_DRIVER=database \
  CACHE_STORE=database BCRYPT_ROUNDS=12 LOG_LEVEL=warning
"$BUILD/journal" migrate --force >/dev/null 2>&1
"$BUILD/journal" serve --port 0 >"$work/subject.log" 2>&1 &
pids+=($!)
port=$(wait_for "$work/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')
base="http://127.0.0.1:$port"

# An account whose password the run knows, made the way a reader makes one.
status=$(curl -sS -o /dev/null -w '%{http_code}' -H 'sec-fetch-site: same-origin' \
  --data-urlencode "name=Reader" --data-urlencode "email=$EMAIL" --data-urlencode "password=$PASSWORD" \
  --data-urlencode "password_confirmation=$PASSWORD" "$base/register")
[ "$status" = 302 ] || { echo "journal_login: registering answered $status" >&2; exit 1; }
hash=$(sqlite3 storage/app/database.sqlite "SELECT password FROM users WHERE email = '$EMAIL'")
[[ $hash == '$2y$12$'* ]] || { echo "journal_login: the account's hash isn't bcrypt at cost 12: $hash" >&2; exit 1; }

body="email=$EMAIL&password=$PASSWORD"
location=$(curl -sS -o /dev/null -w '%{redirect_url}' -H 'sec-fetch-site: same-origin' --data "$body" "$base/login")
[[ $location == */studio ]] || { echo "journal_login: signing in didn't lead to the studio: '$location'" >&2; exit 1; }

baseline_before=$(baseline)
"$BUILD/bench/login_load" "$port" "$CONNECTIONS" "$(seconds "$DURATION")" "$(seconds "$WARMUP")" /login "$body" \
  "$location" "sec-fetch-site: same-origin" >"$work/load.out" \
  || { echo "journal_login: not every answer was the redirect to $location:" >&2; cat "$work/load.out" >&2; exit 1; }
login_rate=$(awk '$1 == "rate" {print $2}' "$work/load.out")
baseline_after=$(baseline)
baseline_rate=$(awk -v a="$baseline_before" -v b="$baseline_after" 'BEGIN { printf "%.2f", (a + b) / 2 }')

answers=$(awk -v l="$location" '$1 == "302" && $2 == l {print $3}' "$work/load.out")
sources=$(awk '$1 == "sources" {print $2}' "$work/load.out")
echo "journal_login: $answers answers, each a 302 to /studio, from $sources source addresses"
printf '%-60s %12s req/s\n' "journal serve, POST /login, cost 12, $CONNECTIONS connections" "$login_rate"
printf '%-60s %12s checks/s\n' "libxcrypt checking the same hash on $THREADS threads, before" "$baseline_before"
printf '%-60s %12s checks/s\n' "the same, after" "$baseline_after"
awk -v s="$login_rate" -v m="$baseline_rate" -v t="$TARGET" 'BEGIN {
  r = s / m; printf "ratio of rates, sign-in to libxcrypt (mean) %.2f (target >= %.2f): %s\n", r, t, (r >= t ? "met" : "NOT met") }'
