# Thin wrapper over CMake and CTest; see README.md.
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: setup build test bench run clean

setup:
	bash scripts/install-deps.sh
	@test -f $(BUILD)/CMakeCache.txt || cmake --preset default

build: setup
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	bash scripts/run-benchmarks.sh $(BUILD)

run: build
	bash scripts/run-app.sh $(BUILD)

clean:
	rm -rf $(BUILD)
