#!/usr/bin/env bash
# A ranged download of a large stored file through the whole server: `journal serve` answers
# `curl -r 1048576-` of a 100 MiB file under the public disk's mount (/storage), ROUNDS times on
# 127.0.0.1. Prints the rate in MB/s and how much the server's peak resident memory grew from
# before the first download to after the last; the body streams in 64 KiB chunks, so the growth
# stays under 16 MiB (the target) whatever the file's size.
set -euo pipefail

BUILD=$(realpath "${BUILD:-build}")
ROUNDS=${ROUNDS:-5}
SIZE_MIB=100
TARGET_KIB=$(( 16 * 1024 ))
name=storage_range
uses_wrk=no
source "$(dirname "$0")/lib/load_test.sh"

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

mkdir -p "$work/site/storage/app/public"
head -c $(( SIZE_MIB * 1024 * 1024 )) /dev/urandom >"$work/site/storage/app/public/large.bin"
# Serving a stored file needs no database: the journal runs from the folder as it is.
(cd "$work/site" && exec env APP_ENV=production APP_URL=http://127.0.0.1 APP_KEY=base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U= \
  "$BUILD/journal" serve --port 0 \
  >"$work/subject.log" 2>&1) &
server=$!
pids+=("$server")
port=$(wait_for "$work/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')

url="http://127.0.0.1:$port/storage/large.bin"
expected=$(( SIZE_MIB * 1024 * 1024 - 1048576 ))
# The first request boots the application: the memory after it is the baseline.
curl -fsS -o /dev/null -r 0-0 "$url"
before=$(peak_kib "$server")
start=$(date +%s.%N)
for _ in $(seq "$ROUNDS"); do
  got=$(curl -fsS -o /dev/null -w '%{http_code} %{size_download}' -r 1048576- "$url")
  [ "$got" = "206 $expected" ] || { echo "$name: a download was answered '$got'" >&2; exit 1; }
done
end=$(date +%s.%N)
after=$(peak_kib "$server")

awk -v b="$expected" -v n="$ROUNDS" -v s="$start" -v e="$end" 'BEGIN {
  printf "curl -r 1048576- of a 100 MiB stored file: %.1f MB/s (%d downloads)\n", b * n / (e - s) / 1e6, n }'
growth=$(( after - before ))
verdict=ok
[ "$growth" -lt "$TARGET_KIB" ] || verdict="OVER TARGET"
echo "server peak RSS growth over the downloads: $growth KiB (target under $TARGET_KIB KiB) $verdict"
