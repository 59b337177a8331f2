# Quick start: `make run ARGS="..."` and `make test`. Both install what is
# missing (scripts/install-deps), build, and stay quiet when all is there.
SHELL := /bin/bash
.SHELLFLAGS := -eo pipefail -c

BUILD     ?= build
SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# Test folders of the code that starts threads: company fan-out, log
# streaming, the signal watcher, the lease renewer, image transfer, the
# usage tracker and update check, the transport and the login listener,
# the ordered task pool and the page uploads it runs.
TSAN_AREAS ?= account;http;stacks;push;deploy;dockerx;shell;upkeep;base;pages
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
PREFIX    ?= $(HOME)/.local
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test-deps build run test test-fast test-asan install bench fuzz fuzz-smoke fuzz-build clean

all: build

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

# configure DIR TYPE EXTRA: configures once; later builds only re-run ninja.
define configure
	@if [ ! -f $(1)/build.ninja ]; then \
	  cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(2) $(3) $(CMAKE_FLAGS) >$(1).configure.log 2>&1 \
	    || { cat $(1).configure.log >&2; exit 1; }; \
	fi
endef

# configure-tests DIR TYPE EXTRA: as configure, and configures again when
# the tree was first set up (by `make run`) before the test packages were
# installed.
define configure-tests
	$(call configure,$(1),$(2),$(3))
	@if [ ! -f $(1)/tests/CTestTestfile.cmake ]; then \
	  cmake $(1) >$(1).configure.log 2>&1 || { cat $(1).configure.log >&2; exit 1; }; \
	  [ -f $(1)/tests/CTestTestfile.cmake ] || { cat $(1).configure.log >&2; exit 1; }; \
	fi
endef

build: deps
	$(call configure,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS) dorezuze

run: build
	@./$(BUILD)/dorezuze $(ARGS)

# Every test, once in the normal build and once under ASan + UBSan; the
# tests of threaded code once more under ThreadSanitizer.
test: test-deps
	$(call configure-tests,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS)
	$(call configure-tests,$(SAN_BUILD),Debug,-DDZ_TESTS=ON -DDZ_SANITIZE=ON)
	@ninja -C $(SAN_BUILD) --quiet -j $(JOBS)
	@echo "== tests (release build)"
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)
	$(call configure-tests,$(TSAN_BUILD),RelWithDebInfo,-DDZ_TESTS=ON -DDZ_SANITIZE_THREAD=ON "-DDZ_TEST_AREAS=$(TSAN_AREAS)")
	@ninja -C $(TSAN_BUILD) --quiet -j $(JOBS)
	@echo "== tests of threaded code (ThreadSanitizer)"
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)
	@echo "== fuzz targets (10 s each)"
	@$(MAKE) --no-print-directory fuzz-smoke

# The normal build only, for quick iterations.
test-fast: test-deps
	$(call configure-tests,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

install: build
	@install -d $(PREFIX)/bin
	@install -m 0755 $(BUILD)/dorezuze $(PREFIX)/bin/dorezuze
	@echo "installed $(PREFIX)/bin/dorezuze"

bench:
	@scripts/install-deps --bench
	$(call configure-tests,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS)
	@scripts/run-benchmarks $(BUILD)

# The libFuzzer targets of fuzz/ (clang only, a build of their own), each
# run for FUZZ_SECONDS; `fuzz-smoke` runs each for 10 s.
fuzz-build:
	@scripts/install-deps --fuzz
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then \
	  cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >$(FUZZ_BUILD).configure.log 2>&1 \
	    || { cat $(FUZZ_BUILD).configure.log >&2; exit 1; }; \
	fi
	@ninja -C $(FUZZ_BUILD) --quiet -j $(JOBS)

fuzz: fuzz-build
	@scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	@scripts/run-fuzz $(FUZZ_BUILD) 10

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BUILD).configure.log $(SAN_BUILD).configure.log \
	  $(TSAN_BUILD).configure.log $(FUZZ_BUILD).configure.log
