# What the load tests in bench/ share, sourced after they set `name` (their prefix in messages):
# a scratch folder `work`, the processes they start in `pids` (stopped, and the folder removed, on
# exit), a check for wrk (unless `uses_wrk=no`), `free_port`, `wait_for`, `serve_journal` and
# `drain_ms`.

work=$(mktemp -d)
pids=()

cleanup() {
  # SIGTERM: background jobs of a script ignore SIGINT. The serve loop stops in stages on either.
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

[ "${uses_wrk:-yes}" = no ] || command -v wrk >/dev/null || { echo "$name: wrk is missing (scripts/bootstrap installs it)" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 10 s for a line matching $2 in file $1 and prints its first capture group.
wait_for() {
  for _ in $(seq 100); do
    if line=$(grep -Eo "$2" "$1" 2>/dev/null | head -n1) && [ -n "$line" ]; then
      sed -nE "s|.*$2.*|\\1|p" <<<"$line"
      return 0
    fi
    sleep 0.1
  done
  echo "$name: no line matching '$2' in $1:" >&2
  cat "$1" >&2
  return 1
}

# Serves $BUILD's journal from the folder $1, migrated and with the root view, under the settings
# that follow (NAME=value ...); sets `server` (its process) and `port`.
serve_journal() {
  local dir=$1
  shift
  mkdir -p "$dir/storage/app" "$dir/storage/framework/sessions" "$dir/resources/views"
  cp "$(dirname "${BASH_SOURCE[0]}")/../../resources/views/app.html" "$dir/resources/views/app.html"
  (cd "$dir" && env "$@" "$BUILD/journal" migrate --force >/dev/null 2>&1)
  (cd "$dir" && exec env "$@" "$BUILD/journal" serve --port 0 >"$dir/subject.log" 2>&1) &
  server=$!
  pids+=("$server")
  port=$(wait_for "$dir/subject.log" 'Server running at `http://127\.0\.0\.1:([0-9]+)`')
}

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
