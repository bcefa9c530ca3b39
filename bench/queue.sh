#!/usr/bin/env bash
# Draining a queue: 20,000 no-op jobs of bench/queue_worker on one SQLite file in WAL mode, taken
# by 4 `queue:work --quiet --stop-when-empty` processes, beside 4 processes stepping the same
# statements per job (the candidates, the claim, the re-read, the delete) with the raw sqlite3 API
# and the connection's settings, on a copy of the same rows. Prints the jobs/s of each, their
# ratio (target at least 0.5) and the 5,000 jobs/s the framework is asked for.
set -euo pipefail
name=queue
uses_wrk=no
source "$(dirname "$0")/lib/load_test.sh"

BUILD=$(realpath "${BUILD:-build}")
JOBS=${JOBS:-20000}
WORKERS=${WORKERS:-4}
worker=$BUILD/bench/queue_worker
[ -x "$worker" ] || { echo "$name: $worker is missing (build the target queue_worker)" >&2; exit 1; }
export APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database

mkdir -p "$work/framework/storage/app" "$work/raw/storage/app"
(cd "$work/framework" && "$BUILD/journal" migrate --force >/dev/null 2>&1)
(cd "$work/framework" && "$worker" bench:push "$JOBS" >/dev/null)
sqlite3 "$work/framework/storage/app/database.sqlite" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
cp "$work/framework/storage/app/database.sqlite" "$work/raw/storage/app/database.sqlite"

# The wall time in milliseconds of WORKERS processes of "$@" in the folder $1, started together.
drain_ms() {
  local dir=$1
  shift
  local start end started=()
  start=$(date +%s%N)
  for _ in $(seq "$WORKERS"); do
    (cd "$dir" && exec "$@" >/dev/null 2>&1) &
    started+=($!)
  done
  for pid in "${started[@]}"; do wait "$pid"; done
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

framework_ms=$(drain_ms "$work/framework" "$worker" queue:work --quiet --stop-when-empty --sleep 0)
raw_ms=$(drain_ms "$work/raw" "$worker" raw)
left=$(sqlite3 "$work/framework/storage/app/database.sqlite" "SELECT count(*) FROM jobs")
[ "$left" = 0 ] || { echo "$name: $left jobs were left on the queue" >&2; exit 1; }

awk -v jobs="$JOBS" -v workers="$WORKERS" -v f="$framework_ms" -v r="$raw_ms" 'BEGIN {
  fr = jobs * 1000 / f; rr = jobs * 1000 / r
  printf "queue:work, %d processes: %d jobs in %d ms, %.0f jobs/s (asked: at least 5000 jobs/s)\n", workers, jobs, f, fr
  printf "raw sqlite3, %d processes: %d jobs in %d ms, %.0f jobs/s\n", workers, jobs, r, rr
  printf "ratio (queue:work / raw): %.2f (target at least 0.5)\n", fr / rr
}'
