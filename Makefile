# A thin front over CMake. Every build lands under build/.
BUILD      ?= build/dev
SANBUILD   ?= build/sanitize
BENCHBUILD ?= build/bench
WERROR     ?= OFF
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: all build demo test test-sanitize bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DFRAGLADDER_WERROR=$(WERROR)

build: $(BUILD)/CMakeCache.txt
	cmake -DFRAGLADDER_WERROR=$(WERROR) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Runs the tool once on a copy of the bundled example and names the pages.
demo: build
	rm -rf build/demo
	cp -r examples build/demo
	cd build/demo && ../../$(BUILD)/fragladder -c config.ini
	@echo "Pages written:"
	@cd build/demo && for f in */*.html; do echo "  $$(pwd)/$$f"; done

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-sanitize:
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DFRAGLADDER_WERROR=$(WERROR) -DFRAGLADDER_SANITIZE=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench:
	cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DFRAGLADDER_TESTS=OFF -DFRAGLADDER_BENCH=ON
	cmake --build $(BENCHBUILD) -j $(JOBS)

clean:
	rm -rf build
