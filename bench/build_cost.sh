#!/usr/bin/env bash
# Compile cost of two builds, side by side in one run: each is built from a clean export with
# ccache off, every compiler call timed, and the script prints the total compile CPU time
# (user + system) of both, their ratio, and the ten slowest units of each.
#
#   bench/build_cost.sh [BASE [HEAD]]    two commits, each with its default options
#   bench/build_cost.sh --levers [REV]   one commit (default: the checked-out one) twice: the base
#                                        side with the build-cost options off, the head side as is
#
# BASE defaults to the last commit before precompiled headers and the configuration split, HEAD to
# the checked-out commit. BASE_CMAKE and HEAD_CMAKE add configure options to one side (words split
# at spaces); --levers puts LEVERS_OFF on the base side (full debug information, no unity batches).
# JOBS sets the parallelism of each build (default: nproc), LAUNCHER a command the compiler calls
# go through (such as a wrapper that shares compile slots), TARGETS the targets to build (default:
# all), LOGS a directory to keep each side's per-unit log in (<side>.log: CPU seconds, object, peak
# KiB). Run it under `nice` on a shared machine: CPU seconds, not wall time, are what it compares.
set -euo pipefail

levers_off=${LEVERS_OFF:--DHALVERN_DEBUG_INFO=-g -DHALVERN_UNITY=OFF -DHALVERN_PCH=OFF}
if [[ ${1:-} == --levers ]]; then
  base=${2:-HEAD}
  head=$base
  BASE_CMAKE="$levers_off ${BASE_CMAKE:-}"
else
  base=${1:-382e203}
  head=${2:-HEAD}
fi
read -ra base_cmake <<<"${BASE_CMAKE:-}"
read -ra head_cmake <<<"${HEAD_CMAKE:-}"
jobs=${JOBS:-$(nproc)}
targets=${TARGETS:-all}
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DISABLE=1

# The launcher CMake puts in front of every compiler call: it appends "<cpu seconds> <object>".
cat >"$work/timed" <<'EOF'
#!/usr/bin/env bash
log=$1
shift
out=unknown
prev=
for arg in "$@"; do
  if [[ $prev == -o ]]; then out=$arg; fi
  prev=$arg
done
times=$(mktemp)
set +e
/usr/bin/time -f '%U %S %M' -o "$times" ${HALVERN_TIMED_LAUNCHER:-} "$@"
rc=$?
set -e
awk -v out="$out" '/^[0-9.]+ [0-9.]+ [0-9]+$/ { printf "%.2f %s %d\n", $1 + $2, out, $3 }' "$times" >>"$log"
rm -f "$times"
exit $rc
EOF
chmod +x "$work/timed"
export HALVERN_TIMED_LAUNCHER=${LAUNCHER:-}

build() {
  local side=$1 rev=$2
  shift 2
  mkdir -p "$work/$side/src"
  git -C "$repo" archive "$rev" | tar -x -C "$work/$side/src"
  : >"$work/$side.log"
  cmake -S "$work/$side/src" -B "$work/$side/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$work/timed;$work/$side.log" "$@" >"$work/$side.configure" 2>&1 ||
    { cat "$work/$side.configure"; return 1; }
  # shellcheck disable=SC2086
  cmake --build "$work/$side/build" -j "$jobs" --target $targets >"$work/$side.build" 2>&1 ||
    { tail -50 "$work/$side.build"; return 1; }
}

base_rev=$(git -C "$repo" rev-parse --short "$base")
head_rev=$(git -C "$repo" rev-parse --short "$head")
echo "base $base_rev: ${base_cmake[*]:-default options}"
echo "head $head_rev: ${head_cmake[*]:-default options}"
echo "targets: $targets"
build base "$base_rev" "${base_cmake[@]}" &
base_pid=$!
build head "$head_rev" "${head_cmake[@]}" &
head_pid=$!
wait "$base_pid"
wait "$head_pid"

if [[ -n ${LOGS:-} ]]; then
  mkdir -p "$LOGS"
  cp "$work/base.log" "$work/head.log" "$LOGS/"
fi

summary() {
  local side=$1 rev=$2
  local peak
  peak=$(awk '{ if ($3 > p) p = $3 } END { printf "%.0f", p / 1024 }' "$work/$side.log")
  awk -v side="$side" -v rev="$rev" -v peak="$peak" '{ total += $1; n++ }
    END { printf "%s %s: %d units, %.0f compile CPU seconds (%.1f s per unit), largest compile %s MiB\n",
          side, rev, n, total, total / n, peak }' "$work/$side.log"
}
slowest() {
  local side=$1 rev=$2
  echo "ten slowest units of $side $rev (CPU seconds):"
  sed -E 's|CMakeFiles/([^/]+)\.dir/|\1:|' "$work/$side.log" | sort -rn | head -10 |
    awk '{ printf "  %7.2f  %5.0f MiB  %s\n", $1, $3 / 1024, $2 }'
}
summary base "$base_rev"
summary head "$head_rev"
base_total=$(awk '{ t += $1 } END { print t }' "$work/base.log")
head_total=$(awk '{ t += $1 } END { print t }' "$work/head.log")
awk -v b="$base_total" -v h="$head_total" 'BEGIN { printf "compile cost ratio (head / base): %.3f\n", h / b }'
slowest base "$base_rev"
slowest head "$head_rev"
