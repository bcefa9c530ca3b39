#!/usr/bin/env bash
# Cold start of `journal list`: the median wall time of 20 runs and the peak resident memory of
# one, measured in an empty directory so that no .env is read.
set -euo pipefail

BUILD=${BUILD:-build}
RUNS=20
journal=$(realpath "$BUILD/journal")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$journal" list >/dev/null  # warms the page cache: a cold start here means a new process
times=()
for _ in $(seq "$RUNS"); do
  start=$(date +%s%N)
  "$journal" list >/dev/null
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 }')
peak=$(/usr/bin/time -f '%M' "$journal" list 2>&1 >/dev/null | tail -1)
echo "journal list: cold start median of $RUNS runs $(awk -v us="$median" 'BEGIN { printf "%.2f", us / 1000 }') ms, peak memory ${peak} KiB"
