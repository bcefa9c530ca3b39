# What the load tests in bench/ share, sourced after they set `name` (their prefix in messages):
# a scratch folder `work`, the processes they start in `pids` (stopped, and the folder removed, on
# exit), a check for wrk (unless `uses_wrk=no`), `free_port` and `wait_for`.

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
