# The two ways in: `make run` and `make test`. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
# ctest runs two tests for each core: most of the suite's time is spent
# waiting (on local servers, child processes and the launcher's own pauses),
# little on the processor. The tests that keep cores busy (the page's
# browser tests, the window tests, the sanitizer build's executables) count
# as several of these jobs each (their PROCESSORS), so they never crowd the
# cores.
CTEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))
# The Node.js build that scripts/bootstrap installs when the machine's own is
# too old for the front end's tool chain comes first on PATH. The folder is
# named whether or not it exists yet: on a fresh machine the bootstrap makes
# it after this file was read, and the steps after it must find it.
export PATH := $(CURDIR)/tools/node/node_modules/.bin:$(PATH)

.PHONY: bootstrap configure build run test test-sanitize sanitize-build clean

# Readers of outside data and the package runner also run under
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their
# own (the runner's tests start that build's launcher and runner; the other
# tests that run the whole launcher as a child process are left to the main
# suite).
SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS ?= json_tests net_tests gamedata_tests store_tests prepared_tests careers_tests runner_tests
# Built there too, not a GoogleTest executable: the archive fuzz target's
# driver, which the suite runs over the seed corpus as sanitized.archive_fuzz_seeds.
SANITIZE_EXTRA_TARGETS ?= archive_fuzz_driver
empty :=
space := $(empty) $(empty)

bootstrap:
	bash scripts/bootstrap

# A new build folder is made for Ninja, which starts a library's dependants
# before the library is linked; one made earlier keeps its generator.
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja)

configure: bootstrap
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run

sanitize-build: bootstrap
	cmake -S . -B $(SANITIZE_BUILD) $(call generator,$(SANITIZE_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DKVN_SANITIZE=ON -DKVN_BUILD_SHELL=OFF -DKVN_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TESTS) $(SANITIZE_EXTRA_TARGETS)

# Only the sanitizer build's executables, each run to its end.
test-sanitize: sanitize-build
	@cd $(SANITIZE_BUILD)/tests && failed=; \
	for t in $(SANITIZE_TESTS); do ./$$t --gtest_brief=1 --gtest_filter='-CareerActions.*' || failed="$$failed $$t"; done; \
	if [ -n "$$failed" ]; then echo "Failed under the sanitizers:$$failed"; exit 1; fi

# One ctest run holds the whole suite, the sanitizer build's executables
# included (as "sanitized.*"), so every failure is reported together and the
# suite's summary closes the output.
test: build sanitize-build
	cmake -S . -B $(BUILD) -DKVN_SANITIZED_BUILD=$(abspath $(SANITIZE_BUILD)) -DKVN_SANITIZED_TESTS="$(subst $(space),;,$(strip $(SANITIZE_TESTS)))" >/dev/null
	cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS) --timeout 600

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
