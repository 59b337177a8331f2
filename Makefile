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
# the ordered task pool and the page uploads it runs (a folder under
# tests/commands is named commands_<family>).
TSAN_AREAS ?= base;http;api;dockerx;tracker;deploy;commands_common;commands_account;commands_apps;commands_stacks;commands_pages;commands_upkeep
FUZZ_BUILD ?= build-fuzz
PKG_BUILD ?= build-package
FUZZ_SECONDS ?= 600
PREFIX    ?= $(HOME)/.local
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test-deps build run test test-release test-asan test-tsan test-fuzz test-package test-fast install \
  package package-build package-check bench fuzz fuzz-smoke fuzz-build clean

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
	$(call configure,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON -DDZ_WERROR=ON -DDZ_UNITY=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS) dorezuze

run: build
	@./$(BUILD)/dorezuze $(ARGS)

# Every tree, each reported at the end (one failure does not hide another):
# every test once in the normal build and once under ASan + UBSan; the tests
# of threaded code once more under ThreadSanitizer; each fuzz target for
# 10 s; and the plain Release build a packager makes, its package and
# lintian's verdict on it.
TEST_TREES ?= release asan tsan fuzz package
test: test-deps
	@results=(); failed=0; \
	for tree in $(TEST_TREES); do \
	  if $(MAKE) --no-print-directory test-$$tree; then results+=("passed  $$tree"); \
	  else results+=("FAILED  $$tree"); failed=1; fi; \
	done; \
	echo "== results"; printf '  %s\n' "$${results[@]}"; \
	exit $$failed

test-release:
	$(call configure-tests,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON -DDZ_WERROR=ON -DDZ_UNITY=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS)
	@echo "== tests (release build)"
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	$(call configure-tests,$(SAN_BUILD),Debug,-DDZ_TESTS=ON -DDZ_WERROR=ON -DDZ_UNITY=ON -DDZ_SANITIZE=ON)
	@ninja -C $(SAN_BUILD) --quiet -j $(JOBS)
	@echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/run-sanitizer-tests $(SAN_BUILD) $(JOBS)

test-tsan:
	$(call configure-tests,$(TSAN_BUILD),RelWithDebInfo,-DDZ_TESTS=ON -DDZ_WERROR=ON -DDZ_UNITY=ON -DDZ_SANITIZE_THREAD=ON "-DDZ_TEST_AREAS=$(TSAN_AREAS)")
	@ninja -C $(TSAN_BUILD) --quiet -j $(JOBS)
	@echo "== tests of threaded code (ThreadSanitizer)"
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

test-fuzz:
	@echo "== fuzz targets (10 s each)"
	@$(MAKE) --no-print-directory fuzz-smoke

# The plain Release build (the packager's: no -Werror, no tests) must build
# without a warning; its package must satisfy lintian.
test-package:
	@echo "== plain Release build, package and lintian"
	@rm -rf $(PKG_BUILD)
	@$(MAKE) --no-print-directory package-build 2>&1 | tee $(PKG_BUILD).log
	@! grep -n 'warning:' $(PKG_BUILD).log
	@$(MAKE) --no-print-directory package-check

# The normal build only, for quick iterations.
test-fast: test-deps
	$(call configure-tests,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON -DDZ_WERROR=ON -DDZ_UNITY=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Program, man pages and completion scripts under PREFIX.
install: build
	@ninja -C $(BUILD) --quiet -j $(JOBS) dz_docs
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package (dorezuze_<version>-1_<arch>.deb in build-package/),
# from a plain Release build for /usr.
package: deps
	@scripts/install-deps --package
	@$(MAKE) --no-print-directory package-build
	@ls $(PKG_BUILD)/*.deb

package-build:
	@if [ ! -f $(PKG_BUILD)/build.ninja ]; then \
	  cmake -S . -B $(PKG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr $(CMAKE_FLAGS) >$(PKG_BUILD).configure.log 2>&1 \
	    || { cat $(PKG_BUILD).configure.log >&2; exit 1; }; \
	fi
	@ninja -C $(PKG_BUILD) -j $(JOBS)
	@cd $(PKG_BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }

# lintian's errors fail; its warnings are shown.
package-check:
	@lintian --fail-on error $(PKG_BUILD)/*.deb

bench:
	@scripts/install-deps --bench
	$(call configure-tests,$(BUILD),RelWithDebInfo,-DDZ_TESTS=ON -DDZ_WERROR=ON -DDZ_UNITY=ON)
	@ninja -C $(BUILD) --quiet -j $(JOBS)
	@scripts/run-benchmarks $(BUILD)

# The libFuzzer targets of fuzz/ (clang only, a build of their own), each
# run for FUZZ_SECONDS; `fuzz-smoke` runs each for 10 s.
fuzz-build:
	@scripts/install-deps --fuzz
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then \
	  cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DDZ_UNITY=ON >$(FUZZ_BUILD).configure.log 2>&1 \
	    || { cat $(FUZZ_BUILD).configure.log >&2; exit 1; }; \
	fi
	@ninja -C $(FUZZ_BUILD) --quiet -j $(JOBS)

fuzz: fuzz-build
	@scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	@scripts/run-fuzz $(FUZZ_BUILD) 10

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PKG_BUILD) $(BUILD).configure.log $(SAN_BUILD).configure.log \
	  $(TSAN_BUILD).configure.log $(FUZZ_BUILD).configure.log $(PKG_BUILD).configure.log $(PKG_BUILD).log
