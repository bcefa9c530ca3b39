#!/usr/bin/env bash
# Cold start of `journal -V` and `journal list`: the median wall time of 20 runs each and the peak
# resident memory of one, measured in an empty directory so that no .env is read, and each
# median's ratio to the floor: a program that prints one line and links the same shared libraries
# as the executable (taken from its own NEEDED entries, so the floor follows the dependencies).
# The medians move with the machine's load, which is printed with them; the peaks don't.
set -euo pipefail

BUILD=${BUILD:-build}
RUNS=20
journal=$(realpath "$BUILD/journal")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

libraries=()
while read -r soname; do libraries+=("-l:$soname"); done < <(
  readelf -d "$journal" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
printf '#include <cstdio>\nint main() { std::puts("floor"); }\n' >floor.cpp
${CXX:-c++} -O2 floor.cpp -o floor -Wl,--no-as-needed "${libraries[@]}"

# The median wall time of RUNS runs of the command, in microseconds.
median_us() {
  "$@" >/dev/null  # warms the page cache: a cold start here means a new process
  local times=()
  for _ in $(seq "$RUNS"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (a[int((NR + 1) / 2)] + a[int(NR / 2) + 1]) / 2 }'
}
peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

floor=$(median_us ./floor)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "floor (${#libraries[@]} shared libraries): cold start median of $RUNS runs $(awk -v us="$floor" 'BEGIN { printf "%.2f", us / 1000 }') ms, peak memory $(peak_kib ./floor) KiB"
for command in "-V" "list"; do
  median=$(median_us "$journal" "$command")
  peak=$(peak_kib "$journal" "$command")
  awk -v name="journal $command" -v us="$median" -v floor="$floor" -v peak="$peak" -v runs="$RUNS" 'BEGIN {
    printf "%s: cold start median of %d runs %.2f ms (%.2fx the floor), peak memory %d KiB (%.1f MiB)\n",
      name, runs, us / 1000, us / floor, peak, peak / 1024 }'
done
