#!/usr/bin/env bash
# A 16 MiB multipart upload through the whole server: bench/kernel_http_server's POST /upload
# loads the body (the file goes to a temporary file as it arrives), ROUNDS times with curl on
# 127.0.0.1. Prints the upload rate in MB/s and how much the server's peak resident memory grew
# from before the first upload to after the last; the body should never be whole in memory, so
# the growth stays far below the upload's size.
set -euo pipefail

BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-10}
SIZE_MIB=16
work=$(mktemp -d)
pid=

cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }

"$BUILD/bench/kernel_http_server" 0 >"$work/server.log" 2>&1 &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -nE 's|.*Server running at `http://127\.0\.0\.1:([0-9]+)`.*|\1|p' "$work/server.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "serve_upload: the server didn't start:" >&2; cat "$work/server.log" >&2; exit 1; }

# A little under the 16 MiB upload limit, so the text field and the part headers fit as well.
head -c $(( SIZE_MIB * 1024 * 1024 - 4096 )) /dev/urandom >"$work/upload.bin"
upload() {
  curl -fsS -o /dev/null -w '%{http_code}' -H 'Expect:' -F title=upload -F "file=@$work/upload.bin" \
    "http://127.0.0.1:$port/upload"
}
# The first request boots the application, and a small upload loads the file-signature database
# once: the memory after them is the baseline.
curl -fsS -o /dev/null "http://127.0.0.1:$port/up"
head -c 4096 /dev/urandom >"$work/small.bin"
curl -fsS -o /dev/null -H 'Expect:' -F "file=@$work/small.bin" "http://127.0.0.1:$port/upload"
before=$(peak_kib "$pid")
start=$(date +%s.%N)
for _ in $(seq "$ROUNDS"); do
  status=$(upload)
  [ "$status" = 200 ] || { echo "serve_upload: an upload was answered $status" >&2; exit 1; }
done
end=$(date +%s.%N)
after=$(peak_kib "$pid")
bytes=$(stat -c %s "$work/upload.bin")

awk -v b="$bytes" -v n="$ROUNDS" -v s="$start" -v e="$end" 'BEGIN {
  printf "16 MiB multipart upload through the server: %.1f MB/s (%d uploads)\n", b * n / (e - s) / 1e6, n }'
echo "server peak RSS growth over the uploads: $(( after - before )) KiB (peak $(( after / 1024 )) MiB)"
