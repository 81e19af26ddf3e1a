# The two everyday commands: `make run` and `make test`.
# SANITIZE=1 builds and tests with AddressSanitizer and UndefinedBehaviorSanitizer (in build-asan/),
# TSAN=1 with ThreadSanitizer (in build-tsan/).
# `make screenshots` writes pictures of the workbench's windows into build/screenshots/.
# `make fuzz` builds the libFuzzer targets with clang (in build-fuzz/) and runs each for
# FUZZ_SECONDS (default 60); `make fuzz FUZZ_SECONDS=3` is the short smoke run.
# `make install` installs into PREFIX (default /usr/local; DESTDIR is honoured); `make package`
# builds the Debian package in the build folder.

BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

ifeq ($(SANITIZE),1)
BUILD_DIR := build-asan
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Debug -DVARDEKO_SANITIZE=ON -DVARDEKO_BENCH=OFF
endif
ifeq ($(TSAN),1)
BUILD_DIR := build-tsan
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDEKO_TSAN=ON -DVARDEKO_BENCH=OFF
# Lock-order inversions (potential deadlocks) are reported like races, with both stacks; any
# report fails the test that made it. Qt is not built for ThreadSanitizer: scripts/tsan.supp says
# which of its calls are not checked. Tests start simulator and server children from threaded
# programs (die_after_fork=0: the child execs at once).
TEST_ENV := TSAN_OPTIONS="detect_deadlocks=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp die_after_fork=0 $(TSAN_OPTIONS)"
endif

PREFIX ?= /usr/local

.PHONY: all setup configure build test run screenshots clean fuzz install package

all: build

setup:
	@./scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@./scripts/run $(BUILD_DIR)

# PNG pictures of the workbench's windows in $(BUILD_DIR)/screenshots/, rendered offscreen.
screenshots: build
	@QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bin/vardeko_screenshots $(BUILD_DIR)/screenshots

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

fuzz: setup
	@FUZZ_SECONDS=$(or $(FUZZ_SECONDS),60) ./fuzz/run-fuzzers

clean:
	rm -rf build build-asan build-tsan build-fuzz
