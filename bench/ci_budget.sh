#!/usr/bin/env bash
# What CI costs on the smallest machine it may get: clones a commit (main by default) into a
# temporary folder and runs `.ci/run` there as CI does (`CI=true`, no standard input), on CPUS
# cores (0,1 by default, through taskset) with the compiler cache off, as on a new machine. Prints
# the wall time of each stage (a stage starts where make echoes a `cmake --build` or `ctest` line),
# the total against CI's 90-minute limit, and the ten slowest compile steps of all the builds.
# Not a test: one run takes most of an hour on two cores.
#
#   bench/ci_budget.sh [COMMIT]     CPUS=0-3 bench/ci_budget.sh     KEEP=1 keeps the clone
set -euo pipefail

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=${1:-main}
cpus=${CPUS:-0,1}
work=$(mktemp -d /tmp/ci-budget.XXXXXX)
if [ -z "${KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; fi

git clone --quiet --no-hardlinks "$repo" "$work/main"
git -C "$work/main" checkout --quiet --detach "$(git -C "$repo" rev-parse "$commit")"
# CI finds shared/ beside the clone.
if [ -d "$repo/../shared" ]; then ln -s "$(realpath "$repo/../shared")" "$work/shared"; fi
echo "ci_budget: $(git -C "$work/main" log -1 --format='%h %s' | cut -c1-80)"
echo "ci_budget: cores $cpus ($(taskset -c "$cpus" nproc) of $(nproc)), no compiler cache, in $work/main"

log="$work/ci.log"
start=$(date +%s)
status=0
# Every line the run prints, stamped with the seconds since its start.
(cd "$work/main" && CI=true CCACHE_DISABLE=1 taskset -c "$cpus" bash .ci/run </dev/null 2>&1) |
  while IFS= read -r line; do printf '%d\t%s\n' "$(($(date +%s) - start))" "$line"; done >"$log" ||
  status=$?
total=$(($(date +%s) - start))

echo
echo "stage                                                     wall"
awk -F'\t' -v total="$total" '
  function flush(end) { if (name != "") printf "%-55s %5.1f min\n", name, (end - since) / 60 }
  # make echoes a recipe line as written: a ctest behind environment settings and a "\" comes
  # on a line of its own, indented.
  $2 ~ /^(cmake --build| *ctest)/ {
    flush($1); since = $1; name = $2
    sub(/^ +/, "", name)
    if (length(name) > 55) name = substr(name, 1, 52) "..."
  }
  END { flush(total) }' "$log"
printf '%-55s %5.1f min (limit 90)\n' "total" "$(echo "$total / 60" | bc -l)"
grep -E "tests passed, " "$log" | cut -f2- | sed "s/^/  /" || true

echo
echo "ten slowest compile steps (s, build dir, output)"
for dir in "$work"/main/build*; do
  [ -f "$dir/.ninja_log" ] || continue
  awk -F'\t' -v dir="$(basename "$dir")" 'NR > 1 && $4 ~ /\.o$/ { printf "%7.1f  %-11s %s\n", ($2 - $1) / 1000, dir, $4 }' "$dir/.ninja_log"
done | sort -rn | head -10
echo
for dir in "$work"/main/build*; do
  [ -f "$dir/.ninja_log" ] || continue
  awk -F'\t' -v dir="$(basename "$dir")" 'NR > 1 { s += ($2 - $1) / 1000; n++ }
    END { printf "%-11s %5d steps, %6.0f s of compile and link time\n", dir, n, s }' "$dir/.ninja_log"
done

if [ "$status" -ne 0 ]; then
  echo "ci_budget: .ci/run failed (exit $status); its log: $log" >&2
  trap - EXIT
  exit "$status"
fi
