#!/usr/bin/env bash
# Wrong sign-ins sent together: `journal serve` (production, database cache store, the default
# bcrypt cost) has one account; TRIES (default 40) clients, each with a session of its own, post
# a wrong password for that account from one address at the same moment. An answer of 422 is a
# try that reached the password check, 429 one the limits refused. Prints the counts; the target
# is at most the sign-in limit's 5 checks a minute.
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
TRIES=${TRIES:-40}
LIMIT=5
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
name=signin_race
uses_wrk=no
source "$(dirname "$0")/lib/load_test.sh"

serve_journal "$work/journal" APP_ENV=production APP_URL=http://127.0.0.1 APP_KEY="$KEY" DB_CONNECTION=sqlite \
  SESSION_DRIVER=database CACHE_STORE=database
base="http://127.0.0.1:$port"

# A session of its own in jar $1; prints the CSRF header to send with it.
session() {
  curl -fsS -c "$1" -o /dev/null "$base/login"
  awk '$6 == "XSRF-TOKEN" {print "X-XSRF-TOKEN: " $7}' "$1"
}

jar="$work/owner"
token=$(session "$jar")
status=$(curl -s -b "$jar" -c "$jar" -o /dev/null -w '%{http_code}' -H "$token" -H 'Accept: application/json' \
  --data 'name=Ann&email=ann%40example.com&password=password1&password_confirmation=password1' "$base/register")
[ "$status" = 302 ] || { echo "$name: registration answered $status" >&2; exit 1; }

headers=()
for i in $(seq "$TRIES"); do headers[i]=$(session "$work/jar$i"); done
tries=()
for i in $(seq "$TRIES"); do
  curl -s -b "$work/jar$i" -o /dev/null -w '%{http_code}\n' -H "${headers[i]}" -H 'Accept: application/json' \
    --data 'email=ann%40example.com&password=wrong-password' "$base/login" >"$work/status$i" &
  tries+=($!)
done
wait "${tries[@]}"
checked=$(cat "$work"/status* | grep -c '^422$' || true)
refused=$(cat "$work"/status* | grep -c '^429$' || true)
printf '%d wrong sign-ins at once: %d reached the password check, %d refused (429)\n' "$TRIES" "$checked" "$refused"
awk -v c="$checked" -v l="$LIMIT" 'BEGIN { printf "password checks %d (target <= %d): %s\n", c, l, (c <= l ? "met" : "NOT met") }'
