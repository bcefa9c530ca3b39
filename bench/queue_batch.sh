#!/usr/bin/env bash
# Draining a batch: one batch of 10,000 no-op members of bench/queue_worker, dispatched by
# `bench:batch` on one SQLite file in WAL mode and taken by 4 `queue:work --quiet
# --stop-when-empty` processes, beside 4 processes stepping the same statements per member with
# the raw sqlite3 API and the connection's settings (the claim, the re-read, the delete, and the
# record's transaction: the member's update, the counters' update, their read-back) on a copy of
# the same rows. Prints the members/s of each, their ratio (target at least 0.5), and the rate at
# which the dispatch created the member rows.
set -euo pipefail
name=queue_batch
uses_wrk=no
source "$(dirname "$0")/lib/load_test.sh"

BUILD=$(realpath "${BUILD:-build}")
MEMBERS=${MEMBERS:-10000}
WORKERS=${WORKERS:-4}
worker=$BUILD/bench/queue_worker
[ -x "$worker" ] || { echo "$name: $worker is missing (build the target queue_worker)" >&2; exit 1; }
export APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database

mkdir -p "$work/framework/storage/app" "$work/raw/storage/app"
(cd "$work/framework" && "$BUILD/journal" migrate --force >/dev/null 2>&1)
created_ms=$(cd "$work/framework" && "$worker" bench:batch "$MEMBERS" | tail -n1)
db=$work/framework/storage/app/database.sqlite
sqlite3 "$db" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
cp "$db" "$work/raw/storage/app/database.sqlite"

framework_ms=$(drain_ms "$work/framework" "$worker" queue:work --quiet --stop-when-empty --sleep 0)
raw_ms=$(drain_ms "$work/raw" "$worker" raw batch)
for copy in framework raw; do
  books=$(sqlite3 "$work/$copy/storage/app/database.sqlite" \
    "SELECT (SELECT count(*) FROM jobs) || ' ' || pending_jobs || ' ' || (finished_at IS NOT NULL) FROM job_batches")
  [ "$books" = "0 0 1" ] || { echo "$name: $copy left the batch unfinished (jobs, pending, finished: $books)" >&2; exit 1; }
done

awk -v members="$MEMBERS" -v workers="$WORKERS" -v f="$framework_ms" -v r="$raw_ms" -v c="$created_ms" 'BEGIN {
  fr = members * 1000 / f; rr = members * 1000 / r
  printf "batch dispatch: %d member rows and jobs in %d ms, %.0f members/s\n", members, c, members * 1000 / (c > 0 ? c : 1)
  printf "queue:work, %d processes: %d members in %d ms, %.0f members/s\n", workers, members, f, fr
  printf "raw sqlite3, %d processes: %d members in %d ms, %.0f members/s\n", workers, members, r, rr
  printf "ratio (queue:work / raw): %.2f (target at least 0.5)\n", fr / rr
}'
