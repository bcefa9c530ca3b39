#!/usr/bin/env bash
# Load test of the journal's front page for a returning visitor (its cookies sent back): `journal
# serve` in production on a database of 100 published posts (sessions and the cache in the
# database), beside the minimal Boost.Beast server answering the page's captured bytes and content
# type, in one run, with wrk on 127.0.0.1: 64 connections, DURATION each. First as an Inertia visit
# (the page's JSON), then as a first visit (the HTML document). Prints the rates and their ratios to
# the minimal server's rates; the target is at least 0.25 for the Inertia visit, the document's
# ratio is printed too.
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
DURATION=${DURATION:-10s}
CONNECTIONS=64
WRK_THREADS=${WRK_THREADS:-4}
TARGET=0.25
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
name=journal
source "$(dirname "$0")/lib/load_test.sh"
command -v sqlite3 >/dev/null || { echo "journal: sqlite3 is missing" >&2; exit 1; }

# Runs wrk against $1 with the headers that follow and prints the requests per second.
load() {
  local url=$1
  shift
  local headers=()
  for header in "$@"; do headers+=(-H "$header"); done
  wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d1s "${headers[@]}" "$url" >/dev/null
  local out
  out=$(wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 5s "${headers[@]}" "$url")
  if grep -q "Non-2xx" <<<"$out"; then echo "journal: non-2xx answers from $url" >&2; echo "$out" >&2; return 1; fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

cd "$work"
mkdir -p storage/app resources/views public/build
cp "$(dirname "$BUILD")/resources/views/app.html" resources/views/app.html
# A deployment serves a built front end: its manifest (the asset names and the page version) is
# all the page reads of it, so a small one stands in for the Vite build.
printf '%s\n' '{"resources/js/app.jsx":{"file":"assets/app-4f2a9c1e.js","name":"app","src":"resources/js/app.jsx","isEntry":true}}' \
  >public/build/manifest.json
export APP_ENV=production APP_KEY="$KEY" APP_URL=http://127.0.0.1 DB_CONNECTION=sqlite SESSION_DRIVER=database \
  CACHE_STORE=database BCRYPT_ROUNDS=4 LOG_LEVEL=warning
"$BUILD/journal" migrate --force >/dev/null 2>&1
"$BUILD/journal" db:seed --force >/dev/null 2>&1
sqlite3 storage/app/database.sqlite "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 96)
  INSERT INTO posts (user_id, title, category, excerpt, body, cover, published_at, created_at, updated_at)
  SELECT 1, 'Post ' || i, 'Notes', 'An excerpt of post ' || i || '.', (SELECT body FROM posts WHERE id = 1),
         '/images/lake.jpg', datetime('2026-10-01', '+' || i || ' hours'), datetime('now'), datetime('now') FROM n"

"$BUILD/journal" serve --port 0 >"$work/subject.log" 2>&1 &
pids+=($!)
subject_port=$(wait_for "$work/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')
base="http://127.0.0.1:$subject_port"

# A returning visitor: the cookies of a first visit go with every request. curl's jar marks an
# HttpOnly cookie (the session's) with a "#HttpOnly_" prefix, which is not a comment.
curl -fsS -c "$work/jar" -o /dev/null "$base/"
cookies=$(awk '{sub(/^#HttpOnly_/, "")} !/^#/ && NF >= 7 {printf "%s%s=%s", (n++ ? "; " : ""), $6, $7}' "$work/jar")
grep -q '_session=' <<<"$cookies" || { echo "journal: the first visit left no session cookie" >&2; exit 1; }
cookie="Cookie: $cookies"
curl -fsS -H "$cookie" -D "$work/document.head" -o "$work/document.body" "$base/"
# An Inertia visit names the front end's version, which the first visit's page gave.
version=$(grep -o '"version":"[^"]*"' "$work/document.body" | head -n1 | sed 's/.*:"//; s/"$//')
[ -n "$version" ] || { echo "journal: the page names no front-end version" >&2; exit 1; }
curl -fsS -H "$cookie" -H 'X-Inertia: true' -H "X-Inertia-Version: $version" -D "$work/visit.head" -o "$work/visit.body" "$base/"
grep -q '"component":"Journal"' "$work/visit.body" || { echo "journal: the visit isn't the Journal page" >&2; exit 1; }
[ "$(grep -o '"id":' "$work/visit.body" | wc -l)" -ge 100 ] || { echo "journal: the page lacks posts" >&2; exit 1; }
type_of() { awk 'tolower($1) == "content-type:" {sub(/\r$/, ""); $1 = ""; sub(/^ /, ""); print}' "$1"; }

start_minimal() {
  local port
  port=$(free_port)
  "$BUILD/bench/minimal_http_server" "$port" "$(nproc)" "$1" "$2" >"$work/minimal-$port.log" 2>&1 &
  pids+=($!)
  wait_for "$work/minimal-$port.log" 'listening on ([0-9]+)' >/dev/null
  echo "$port"
}
visit_minimal=$(start_minimal "$work/visit.body" "$(type_of "$work/visit.head")")
document_minimal=$(start_minimal "$work/document.body" "$(type_of "$work/document.head")")

visit_rps=$(load "$base/" "$cookie" "X-Inertia: true" "X-Inertia-Version: $version")
visit_minimal_rps=$(load "http://127.0.0.1:$visit_minimal/")
document_rps=$(load "$base/" "$cookie")
document_minimal_rps=$(load "http://127.0.0.1:$document_minimal/")

printf '%-60s %12s req/s\n' "journal serve, GET / as an Inertia visit" "$visit_rps"
printf '%-60s %12s req/s\n' "minimal Boost.Beast server, the same JSON" "$visit_minimal_rps"
printf '%-60s %12s req/s\n' "journal serve, GET / as a first visit (HTML)" "$document_rps"
printf '%-60s %12s req/s\n' "minimal Boost.Beast server, the same document" "$document_minimal_rps"
awk -v s="$visit_rps" -v m="$visit_minimal_rps" -v t="$TARGET" 'BEGIN {
  r = s / m; printf "ratio of rates, Inertia visit %.2f (target >= %.2f): %s\n", r, t, (r >= t ? "met" : "NOT met") }'
awk -v s="$document_rps" -v m="$document_minimal_rps" 'BEGIN { printf "ratio of rates, HTML document %.2f\n", s / m }'
# Every visit above came back with the one session: a visitor whose cookie went unread would have
# left a new row per request.
sessions=$(sqlite3 storage/app/database.sqlite 'SELECT count(*) FROM sessions')
[ "$sessions" -eq 1 ] || { echo "journal: $sessions sessions after the run; the visits weren't one returning visitor's" >&2; exit 1; }
