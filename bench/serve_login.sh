#!/usr/bin/env bash
# Load test of GET /login for a returning visitor (its session cookie sent back): `journal serve`
# with the cookie session driver, then with the database driver, each beside the minimal
# Boost.Beast server answering the same page's bytes, in one run, with wrk on 127.0.0.1: 64
# connections, DURATION each. Every request decrypts and encrypts the cookies, loads and saves the
# session and sets the CSRF cookie. Prints the rates and the ratios to the minimal server's rate;
# the target is at least 0.40 for the cookie driver, the database driver's ratio is printed too.
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
DURATION=${DURATION:-10s}
CONNECTIONS=64
WRK_THREADS=${WRK_THREADS:-4}
TARGET=0.40
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
name=serve_login
source "$(dirname "$0")/lib/load_test.sh"

# Runs wrk against $1 with the request header $2 and prints its requests/s.
load() {
  wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d1s -H "$2" "$1" >/dev/null
  local out
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 5s -H "$2" "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "serve_login: non-2xx answers from $1" >&2; echo "$out" >&2; return 1; fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# Serves the journal with session driver $1 in its own directory; prints "rate minimal-rate".
measure() {
  local dir="$work/$1"
  mkdir -p "$dir/storage/app" "$dir/storage/framework/sessions" "$dir/resources/views"
  # The sign-in page is a page of the front end, rendered into the root view.
  cp "$(dirname "$BUILD")/resources/views/app.html" "$dir/resources/views/app.html"
  local env=(APP_ENV=production APP_URL=http://127.0.0.1 APP_KEY="$KEY" SESSION_DRIVER="$1" DB_CONNECTION=sqlite)
  (cd "$dir" && env "${env[@]}" "$BUILD/journal" migrate --force >/dev/null)
  (cd "$dir" && exec env "${env[@]}" "$BUILD/journal" serve --port 0 >"$dir/subject.log" 2>&1) &
  pids+=($!)
  local port
  port=$(wait_for "$dir/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')
  curl -fsS -c "$dir/jar" -o /dev/null "http://127.0.0.1:$port/login"
  local cookie
  cookie=$(awk '$6 == "halvern_session" {print "halvern_session=" $7}' "$dir/jar")
  curl -fsS -H "Cookie: $cookie" -o "$dir/page.html" "http://127.0.0.1:$port/login"
  local minimal_port
  minimal_port=$(free_port)
  "$BUILD/bench/minimal_http_server" "$minimal_port" "$(nproc)" "$dir/page.html" >"$dir/minimal.log" 2>&1 &
  pids+=($!)
  wait_for "$dir/minimal.log" 'listening on ([0-9]+)' >/dev/null
  curl -fsS -H "Cookie: $cookie" "http://127.0.0.1:$port/login" | cmp -s - <(curl -fsS "http://127.0.0.1:$minimal_port/login") \
    || { echo "serve_login: the two servers answer different pages" >&2; exit 1; }
  echo "$(load "http://127.0.0.1:$port/login" "Cookie: $cookie") $(load "http://127.0.0.1:$minimal_port/login" "Cookie: $cookie")"
}

# Run in this shell (not a process substitution), so the servers measure starts join `pids` and
# are stopped on exit.
measure cookie >"$work/cookie.rates"
measure database >"$work/database.rates"
read -r cookie_rps cookie_minimal <"$work/cookie.rates"
read -r database_rps database_minimal <"$work/database.rates"

printf '%-60s %12s req/s\n' "journal serve, GET /login, cookie driver" "$cookie_rps"
printf '%-60s %12s req/s\n' "minimal Boost.Beast server, same page" "$cookie_minimal"
printf '%-60s %12s req/s\n' "journal serve, GET /login, database driver" "$database_rps"
printf '%-60s %12s req/s\n' "minimal Boost.Beast server, same page" "$database_minimal"
awk -v s="$cookie_rps" -v m="$cookie_minimal" -v t="$TARGET" 'BEGIN {
  r = s / m; printf "ratio of rates, cookie driver %.2f (target >= %.2f): %s\n", r, t, (r >= t ? "met" : "NOT met") }'
awk -v s="$database_rps" -v m="$database_minimal" 'BEGIN { printf "ratio of rates, database driver %.2f\n", s / m }'
