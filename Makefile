# Two commands on a fresh Debian 12 machine:
#   make run    installs what is missing, builds, and starts the server on a ready demo home
#   make test   installs what is missing, builds, and runs every test
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_CI_SECONDS ?= 20
DEMO_HOME  ?= $(BUILD)/demo-home
PREFIX     ?= /usr/local
DESTDIR    ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build build-server install run test test-asan bench fuzz fuzz-build fuzz-ci lint format clean crash-test man

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Running needs only the server program, not the tests and benchmarks.
build-server: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvane

# The program, its manual page and the systemd unit under PREFIX (staged below DESTDIR).
install: build-server
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

run: build-server
	@bash scripts/run-demo.sh $(BUILD) $(DEMO_HOME)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/.ci/lsan.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets of tests/fuzz (clang, with AddressSanitizer and UBSan), one after
# another for FUZZ_SECONDS each; `make fuzz FUZZ=name` runs one. fuzz-ci is CI's short run,
# with a fixed seed.
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	@bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ)

fuzz-ci: fuzz-build
	@FUZZ_SEED=1 bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

# The real server killed at random moments of every kind of work, restarted, and checked for
# lost, repeated and damaged mail (several minutes; CRASH_ARGS="--kills 5" for a shorter run).
crash-test: build-server
	@/usr/bin/python3 tests/crash/crash_test.py $(CRASH_ARGS)

bench: build
	@bash bench/run.sh $(BUILD)

# The manual page's list of settings, written from the table of settings (config/Settings.h).
man: configure
	@cmake --build $(BUILD) --target settings_man
	@$(BUILD)/tests/settings_man docs/korvane.8

# The layering of the folders and the source format (CI runs this before the tests).
lint:
	@bash scripts/check-layers.sh
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
	@echo "Format: clean."

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
