# Thin wrapper over CMake and CTest; see README.md.
JOBS ?= $(shell nproc)
BUILD := build

.PHONY: setup build test bench run package clean

setup:
	bash scripts/install-deps.sh
	@test -f $(BUILD)/CMakeCache.txt || cmake --preset default

build: setup
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	bash scripts/run-benchmarks.sh $(BUILD)

# build/package/pelmaris_<version>_<arch>.deb: the desktop program as a Debian package.
package: build
	cd $(BUILD) && cpack

run: build
	bash scripts/run-app.sh $(BUILD)

clean:
	rm -rf $(BUILD)
