# The journal and its framework. `make serve` runs the site, `make test` runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test test-start test-fast test-integration test-headers test-asan test-tsan serve bench fuzz clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja:
	@scripts/stage-times begin "configure (normal)"
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# The sanitizer builds compile with -Og: it costs a quarter less compile time than -O1 (these builds
# compile every unit test), the sanitizers check the same, and -g1's line tables name each frame.
$(ASAN_BUILD)/build.ninja:
	@scripts/stage-times begin "configure (ASan)"
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
	  -DHALVERN_SANITIZE=ON $(CMAKE_FLAGS)

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	  -DCMAKE_CXX_COMPILER=clang++-16 -DHALVERN_SANITIZE=ON -DHALVERN_FUZZ=ON -DHALVERN_BENCH=OFF $(CMAKE_FLAGS)

$(TSAN_BUILD)/build.ninja:
	@scripts/stage-times begin "configure (TSan)"
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" \
	  -DHALVERN_SANITIZE=thread $(CMAKE_FLAGS)

configure: bootstrap $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test, each unit compiled once: every public header compiled alone (in the normal build's
# directory, which compiles nothing else here); then the whole suite (unit, end to end, fuzz
# replays, benchmark smoke runs) in one build under AddressSanitizer and UBSan: coroutine lifetime
# faults pass silently without them. Then the core package's tests under ThreadSanitizer: the
# runtime is where races live. The last lines give each stage's wall time. `test-integration`
# runs the end-to-end tests against the optimised build.
STAGE_TIMES ?= $(BUILD)/stage-times.log
export STAGE_TIMES
test: test-start test-headers test-asan test-tsan
	@scripts/stage-times print

test-start:
	@scripts/stage-times reset

# A developer's quick run: the whole suite in the normal build, without the sanitizers.
test-fast: build test-headers
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The optimised build's programs and the tests that drive them (not part of `make test`, whose
# sanitizer build runs the same tests).
test-integration: configure
	@scripts/stage-times begin "normal build (integration)"
	cmake --build $(BUILD) -j $(JOBS) --target integration
	@scripts/stage-times begin "normal tests (e2e, fuzz, bench)"
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L 'e2e|fuzz|bench'

# Every package's public headers, each compiled alone, then all of them checked under clang 16.
test-headers: configure
	@scripts/stage-times begin "header self-checks"
	cmake --build $(BUILD) -j $(JOBS) --target headers

test-asan: bootstrap $(ASAN_BUILD)/build.ninja
	@scripts/stage-times begin "ASan/UBSan build"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	@scripts/stage-times begin "ASan/UBSan tests"
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: bootstrap $(TSAN_BUILD)/build.ninja
	@scripts/stage-times begin "TSan build (core)"
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target halvernkit-core-tests
	@scripts/stage-times begin "TSan tests (core)"
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD)/framework/halvernkit-core --output-on-failure -j $(JOBS)

# Only what serving needs: the executable, not the tests and benchmarks; scripts/serve then
# prepares `.env` (from `.env.example`, with a key), the front end and the database, says where the
# journal is and how to sign in, and serves.
JOURNAL_DATABASE ?= storage/app/database.sqlite
serve: configure
	cmake --build $(BUILD) -j $(JOBS) --target journal
	BUILD=$(BUILD) JOURNAL_DATABASE=$(JOURNAL_DATABASE) scripts/serve

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@set -e; for b in $(BUILD)/bench/bench_*; do echo "== $$(basename $$b)"; "$$b"; done
	@if ls bench/*.sh >/dev/null 2>&1; then for s in bench/*.sh; do echo "== $$s"; BUILD=$(BUILD) bash "$$s"; done; fi

# The libFuzzer harnesses of fuzz/, built with clang 16 under ASan and UBSan (installed on first
# use), each run for FUZZ_SECONDS on its corpus. Their corpora also replay in `make test`.
fuzz:
	@scripts/bootstrap fuzz
	@$(MAKE) --no-print-directory $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
