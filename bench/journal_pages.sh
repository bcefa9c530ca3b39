#!/usr/bin/env bash
# Load test of the journal's pages beside a hand-written server doing the same work per page
# (bench/journal_floor_server: Beast, raw sqlite3, Boost.JSON, one thread per connection) on the
# same database file, and of GET /up and an unrouted JSON 404 beside the minimal Beast server.
# `journal serve` runs in production with sessions and the cache in the database, on 100
# published posts of about 470-1,460 words, for one returning visitor (the cookies of a first
# visit sent back). Each server is pinned to SERVER_CPUS, wrk to WRK_CPUS (64 connections); each
# page is loaded ROUNDS times, the servers interleaved, DURATION each after a 1 s warm-up, and the
# medians are compared. Prints the table and the ratios; the targets are at least 0.70 of the
# floor for every page, 0.60 of the minimal server for the 404 and 0.85 for /up.
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=64
WRK_THREADS=${WRK_THREADS:-2}
if [ "$(nproc)" -ge 4 ]; then
  SERVER_CPUS=${SERVER_CPUS:-0,1}
  WRK_CPUS=${WRK_CPUS:-2,3}
fi
TARGET_PAGE=0.70
TARGET_404=0.60
TARGET_UP=0.85
KEY="base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U="
name=journal_pages
source "$(dirname "$0")/lib/load_test.sh"
command -v sqlite3 >/dev/null || { echo "journal_pages: sqlite3 is missing" >&2; exit 1; }

# What runs the servers and wrk on their cores (on any when unset).
on_server_cpus=()
on_wrk_cpus=()
[ -n "${SERVER_CPUS:-}" ] && on_server_cpus=(taskset -c "$SERVER_CPUS")
[ -n "${WRK_CPUS:-}" ] && on_wrk_cpus=(taskset -c "$WRK_CPUS")

# Runs wrk against $1 with the headers that follow and prints the requests per second; answers
# other than 2xx are an error unless the URL is the unrouted page.
load() {
  local url=$1
  shift
  local headers=()
  for header in "$@"; do headers+=(-H "$header"); done
  "${on_wrk_cpus[@]}" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d1s "${headers[@]}" "$url" >/dev/null
  local out
  out=$("${on_wrk_cpus[@]}" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 5s "${headers[@]}" "$url")
  if [[ $url != */no/such/page ]] && grep -q "Non-2xx" <<<"$out"; then
    echo "journal_pages: non-2xx answers from $url" >&2
    echo "$out" >&2
    return 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

cd "$work"
mkdir -p storage/app resources/views public/build
cp "$(dirname "$BUILD")/resources/views/app.html" resources/views/app.html
# A deployment serves a built front end: its manifest (the asset names and the page version) is
# all the page reads of it, so a small one stands in for the Vite build.
script=assets/app-4f2a9c1e.js
printf '{"resources/js/app.jsx":{"file":"%s","name":"app","src":"resources/js/app.jsx","isEntry":true}}\n' "$script" \
  >public/build/manifest.json
export APP_ENV=production APP_KEY="$KEY" APP_URL=http://127.0.0.1 DB_CONNECTION=sqlite SESSION_DRIVER=database \
  CACHE_STORE=database BCRYPT_ROUNDS=4 LOG_LEVEL=warning
"$BUILD/journal" migrate --force >/dev/null 2>&1
"$BUILD/journal" db:seed --force >/dev/null 2>&1
# 96 posts beside the 4 seeded ones; every body is a seeded one repeated 4 to 12 times.
sqlite3 storage/app/database.sqlite "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 96)
  INSERT INTO posts (user_id, title, category, excerpt, body, cover, published_at, created_at, updated_at)
  SELECT 1, 'Post ' || i, 'Notes', 'An excerpt of post ' || i || '.', (SELECT body FROM posts WHERE id = 1 + i % 4),
         '/images/lake.jpg', datetime('2026-10-01', '+' || i || ' hours'), datetime('now'), datetime('now') FROM n;
  UPDATE posts SET body = replace(hex(zeroblob(4 + id % 9)), '00', body || char(10) || char(10))"
database=$PWD/storage/app/database.sqlite

"${on_server_cpus[@]}" "$BUILD/journal" serve --port 0 >"$work/subject.log" 2>&1 &
pids+=($!)
journal="http://127.0.0.1:$(wait_for "$work/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')"

# A returning visitor: the cookies of a first visit go with every request. curl's jar marks an
# HttpOnly cookie (the session's) with a "#HttpOnly_" prefix, which is not a comment.
curl -fsS -c "$work/jar" -o /dev/null "$journal/"
cookies=$(awk '{sub(/^#HttpOnly_/, "")} !/^#/ && NF >= 7 {printf "%s%s=%s", (n++ ? "; " : ""), $6, $7}' "$work/jar")
grep -q '_session=' <<<"$cookies" || { echo "journal_pages: the first visit left no session cookie" >&2; exit 1; }
cookie="Cookie: $cookies"
version=$(curl -fsS -H "$cookie" "$journal/" | grep -o '"version":"[^"]*"' | head -n1 | sed 's/.*:"//; s/"$//')
[ -n "$version" ] || { echo "journal_pages: the page names no front-end version" >&2; exit 1; }

floor_port=$(free_port)
"${on_server_cpus[@]}" "$BUILD/bench/journal_floor_server" "$floor_port" "$database" "$KEY" "$version" \
  resources/views/app.html "$script" >"$work/floor.log" 2>&1 &
pids+=($!)
wait_for "$work/floor.log" 'listening on ([0-9]+)' >/dev/null
floor="http://127.0.0.1:$floor_port"
minimal_port=$(free_port)
"${on_server_cpus[@]}" "$BUILD/bench/minimal_http_server" "$minimal_port" 2 >"$work/minimal.log" 2>&1 &
pids+=($!)
wait_for "$work/minimal.log" 'listening on ([0-9]+)' >/dev/null
minimal="http://127.0.0.1:$minimal_port"

inertia=("$cookie" "X-Inertia: true" "X-Inertia-Version: $version")
pages=(visit document article up missing)
declare -A label path headers
label[visit]="GET / Inertia visit"; path[visit]=/; headers[visit]=inertia
label[document]="GET / first visit, HTML"; path[document]=/; headers[document]=cookie
label[article]="GET /posts/50 Inertia visit"; path[article]=/posts/50; headers[article]=inertia
label[up]="GET /up"; path[up]=/up; headers[up]=none
label[missing]="unrouted JSON 404"; path[missing]=/no/such/page; headers[missing]=json
headers_of() {
  case $1 in
    inertia) printf '%s\n' "${inertia[@]}" ;;
    cookie) printf '%s\n' "$cookie" ;;
    json) printf '%s\n' "Accept: application/json" ;;
  esac
}

# The same answer from both: each page's body byte for byte.
for page in "${pages[@]}"; do
  mapfile -t hs < <(headers_of "${headers[$page]}")
  args=()
  for h in "${hs[@]}"; do args+=(-H "$h"); done
  curl -sS "${args[@]}" -o "$work/$page.journal" "$journal${path[$page]}"
  curl -sS "${args[@]}" -o "$work/$page.floor" "$floor${path[$page]}"
  cmp -s "$work/$page.journal" "$work/$page.floor" || { echo "journal_pages: the two servers answer ${label[$page]} differently" >&2; exit 1; }
done
[ "$(grep -o '"id":' "$work/visit.journal" | wc -l)" -ge 100 ] || { echo "journal_pages: the page lacks posts" >&2; exit 1; }

declare -A runs
for _ in $(seq "$ROUNDS"); do
  for page in "${pages[@]}"; do
    mapfile -t hs < <(headers_of "${headers[$page]}")
    servers=(journal floor)
    case $page in up | missing) servers+=(minimal) ;; esac
    for server in "${servers[@]}"; do
      base=${!server}
      url="$base${path[$page]}"
      [ "$server" = minimal ] && url="$base/"
      runs[$page.$server]+=" $(load "$url" "${hs[@]}")"
    done
  done
done

printf '\n%-30s %12s %12s %8s %12s %8s\n' page journal floor j/floor minimal j/minimal
verdicts=()
for page in "${pages[@]}"; do
  j=$(median <<<"${runs[$page.journal]}")
  f=$(median <<<"${runs[$page.floor]}")
  m=$( [ -n "${runs[$page.minimal]:-}" ] && median <<<"${runs[$page.minimal]}" || echo "")
  awk -v l="${label[$page]}" -v j="$j" -v f="$f" -v m="$m" 'BEGIN {
    printf "%-30s %12.0f %12.0f %8.2f", l, j, f, j / f
    if (m != "") printf " %12.0f %8.2f", m, j / m
    printf "\n" }'
  case $page in
    up) verdicts+=("$(awk -v j="$j" -v m="$m" -v t=$TARGET_UP 'BEGIN { r = j / m; printf "ratio of rates, GET /up to the minimal server %.2f (target >= %.2f): %s", r, t, (r >= t ? "met" : "NOT met") }')") ;;
    missing) verdicts+=("$(awk -v j="$j" -v m="$m" -v t=$TARGET_404 'BEGIN { r = j / m; printf "ratio of rates, unrouted JSON 404 to the minimal server %.2f (target >= %.2f): %s", r, t, (r >= t ? "met" : "NOT met") }')") ;;
    *) verdicts+=("$(awk -v l="${label[$page]}" -v j="$j" -v f="$f" -v t=$TARGET_PAGE 'BEGIN { r = j / f; printf "ratio of rates, %s to the floor %.2f (target >= %.2f): %s", l, r, t, (r >= t ? "met" : "NOT met") }')") ;;
  esac
done
echo
printf '%s\n' "${verdicts[@]}"
# Every visit above came back with the one session: a visitor whose cookie went unread would have
# left a new row per request.
sessions=$(sqlite3 storage/app/database.sqlite 'SELECT count(*) FROM sessions')
[ "$sessions" -eq 1 ] || { echo "journal_pages: $sessions sessions after the run; the visits weren't one returning visitor's" >&2; exit 1; }
