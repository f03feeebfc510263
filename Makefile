# Thin wrapper over CMake and CTest; see README.md.
JOBS ?= $(shell nproc)
BUILD := build
# The C++ suite and the fuzz corpora under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer (the "debug" preset: no desktop host, interface or benchmarks). make test runs it
# after the normal build's tests; the browser, desktop and package tests run only in the latter.
SANITIZE_BUILD := build-debug
# libFuzzer targets built with clang (the "fuzz" preset); make fuzz runs each FUZZ_SECONDS.
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: setup build test sanitize-build sanitize-test fuzz bench run package clean

setup:
	bash scripts/install-deps.sh
	@test -f $(BUILD)/CMakeCache.txt || cmake --preset default

build: setup
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) sanitize-test

sanitize-build: setup
	@test -f $(SANITIZE_BUILD)/CMakeCache.txt || cmake --preset debug
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target suite_binaries

sanitize-test: sanitize-build
	ctest --preset debug -j $(JOBS)

fuzz: setup
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || cmake --preset fuzz
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	bash scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	bash scripts/run-benchmarks.sh $(BUILD)

# build/package/pelmaris_<version>_<arch>.deb: the desktop program as a Debian package.
package: build
	cd $(BUILD) && cpack

run: build
	bash scripts/run-app.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
