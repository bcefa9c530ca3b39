#!/usr/bin/env bash
# Cold start of `journal -V` and `journal list` beside the floor: a program that prints one line
# and links the same shared libraries as the executable (taken from its own NEEDED entries, so the
# floor follows the dependencies). Measured in an empty directory, so that no .env is read.
#
# The three programs run in rounds, each round all three in a rotating order, so that the
# machine's load falls on all of them alike; RUNS rounds (30 by default). A small runner made here
# starts each process and takes its wall time and peak resident memory from the kernel, so no
# shell or `date` process sits inside a measurement. Printed per program: the median wall time
# with the quartiles, the median and range of the peak memory (it moves by a few pages with the
# address-space layout, not with the load), and for the journal the ratio to the floor: the median
# of each round's ratio to the floor's run of the same round, with its quartiles. The load average
# is printed with them.
set -euo pipefail

BUILD=${BUILD:-build}
RUNS=${RUNS:-30}
journal=$(realpath "$BUILD/journal")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

libraries=()
while read -r soname; do libraries+=("-l:$soname"); done < <(
  readelf -d "$journal" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
printf '#include <cstdio>\nint main() { std::puts("floor"); }\n' >floor.cpp
${CXX:-c++} -O2 floor.cpp -o floor -Wl,--no-as-needed "${libraries[@]}"

# runner ROUNDS PROGRAM [ARGS] \; PROGRAM [ARGS] \; ...: prints one line per run, "index
# microseconds peak-KiB", the programs' output going to /dev/null.
cat >runner.cpp <<'EOF'
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
extern char** environ;
int main(int argc, char** argv) {
    int rounds = std::atoi(argv[1]);
    std::vector<std::vector<char*>> commands(1);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], ";") == 0) {
            commands.emplace_back();
            continue;
        }
        commands.back().push_back(argv[i]);
    }
    for (auto& command : commands) command.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int n = static_cast<int>(commands.size());
    for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache, unreported
        for (int k = 0; k < n; ++k) {
            const int index = (k + (round < 0 ? 0 : round)) % n;
            timespec start{}, end{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            pid_t pid = 0;
            if (posix_spawn(&pid, commands[index][0], &actions, nullptr, commands[index].data(), environ) != 0) return 1;
            int status = 0;
            rusage usage{};
            if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
            clock_gettime(CLOCK_MONOTONIC, &end);
            const long us = (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000;
            if (round >= 0) std::printf("%d %ld %ld\n", index, us, usage.ru_maxrss);
        }
    }
}
EOF
${CXX:-c++} -O2 runner.cpp -o runner

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
./runner "$RUNS" ./floor \; "$journal" -V \; "$journal" list >runs
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v runs="$RUNS" -v libraries="${#libraries[@]}" '
  function sort(a, n,   i, j, t) {
    for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; --j) a[j + 1] = a[j]; a[j + 1] = t }
  }
  # The q-quantile of the sorted a[1..n], interpolated.
  function quantile(a, n, q,   h, l) {
    h = (n - 1) * q + 1; l = int(h)
    return l >= n ? a[n] : a[l] + (h - l) * (a[l + 1] - a[l])
  }
  { count[$1]++; time[$1, count[$1]] = $2; peak[$1, count[$1]] = $3 }
  END {
    name[0] = sprintf("floor (%d shared libraries)", libraries); name[1] = "journal -V"; name[2] = "journal list"
    for (p = 0; p < 3; ++p) {
      for (i = 1; i <= runs; ++i) {
        t[i] = time[p, i] / 1000; m[i] = peak[p, i]; r[i] = time[p, i] / time[0, i]
      }
      sort(t, runs); sort(m, runs); sort(r, runs)
      line = sprintf("%s: cold start median of %d runs %.2f ms (quartiles %.2f-%.2f)", name[p], runs,
                     quantile(t, runs, 0.5), quantile(t, runs, 0.25), quantile(t, runs, 0.75))
      if (p > 0) line = line sprintf(", %.2fx the floor (quartiles %.2f-%.2f)", quantile(r, runs, 0.5),
                                     quantile(r, runs, 0.25), quantile(r, runs, 0.75))
      printf "%s, peak memory median %d KiB (%.1f MiB, range %d-%d KiB)\n", line, quantile(m, runs, 0.5),
             quantile(m, runs, 0.5) / 1024, m[1], m[runs]
    }
  }' runs
