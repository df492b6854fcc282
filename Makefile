# The two ways in: `make run` and `make test`. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
# The Node.js build that scripts/bootstrap installs when the machine's own is
# too old for the front end's tool chain comes first on PATH when present.
export PATH := $(if $(wildcard $(CURDIR)/tools/node/node_modules/.bin/node),$(CURDIR)/tools/node/node_modules/.bin:,)$(PATH)

.PHONY: bootstrap configure build run test test-sanitize clean

# Readers of outside data also run under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of their own (the tests that
# run the whole launcher as a child process are left to the main suite).
SANITIZE_BUILD ?= build-sanitize
SANITIZE_TESTS ?= json_tests gamedata_tests store_tests prepared_tests careers_tests

bootstrap:
	bash scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run

test-sanitize: bootstrap
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKVN_SANITIZE=ON -DKVN_BUILD_SHELL=OFF -DKVN_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target $(SANITIZE_TESTS)
	cd $(SANITIZE_BUILD)/tests && for t in $(SANITIZE_TESTS); do ./$$t --gtest_brief=1 --gtest_filter='-CareerActions.*' || exit 1; done

# The sanitizer run comes first so that the main suite's summary closes the output.
test: build test-sanitize
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf $(BUILD)
