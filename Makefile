# A thin front over CMake. Every build lands under build/.
BUILD      ?= build/dev
# The build type of a new $(BUILD): Debug, or Release for an optimised
# build (with its own BUILD folder).
BUILD_TYPE ?= Debug
SANBUILD   ?= build/sanitize
BENCHBUILD ?= build/bench
FUZZBUILD  ?= build/fuzz
FUZZ_SECONDS ?= 300
RELBUILD   ?= build/release
PKGDIR     ?= build/package
CROSSBUILD ?= build/arm64
PREFIX     ?= /usr/local
DESTDIR    ?=
WERROR     ?= OFF
# Whether the build folder builds the tests: AUTO when GoogleTest is found,
# ON (what "make test" asks for) or OFF.
TESTS      ?= AUTO
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CTEST_ARGS ?=

.PHONY: all deps build program demo test test-sanitize cross-arm64 fuzz-build fuzz-smoke fuzz bench release install package clean

all: build

# The Debian packages of .ci/packages that the build needs: those of "make
# test" when it is asked for, else those of "make demo". Run as root, the
# script installs the missing ones; as another user it names the command
# and stops the build.
DEPS ?= $(if $(filter test,$(MAKECMDGOALS)),test,demo)
deps:
	@tools/install-deps $(DEPS)

# Order-only: the packages are checked, not a reason to configure anew.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DFRAGLADDER_WERROR=$(WERROR)

build: $(BUILD)/CMakeCache.txt
	cmake -DFRAGLADDER_WERROR=$(WERROR) -DFRAGLADDER_TESTS=$(TESTS) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no test is built, so GoogleTest need not be installed.
program: $(BUILD)/CMakeCache.txt
	cmake -DFRAGLADDER_WERROR=$(WERROR) -DFRAGLADDER_TESTS=$(TESTS) $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target fragladder

# Runs the tool once on a copy of the bundled example and names the pages.
# The copy keeps what earlier runs left in build/demo (lists, status files),
# so a second run finds the logs unchanged; rm -rf build/demo starts afresh.
demo: program
	mkdir -p build/demo
	cp -rn examples/. build/demo/
	cd build/demo && ../../$(BUILD)/fragladder -c config.ini
	@echo "Pages written:"
	@cd build/demo && for f in */*.html; do echo "  $$(pwd)/$$f"; done

# The tests are required here: without GoogleTest the configuration stops
# and says what to install.
test: TESTS = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-sanitize:
	cmake -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=Debug -DFRAGLADDER_WERROR=$(WERROR) -DFRAGLADDER_SANITIZE=ON -DFRAGLADDER_TESTS=ON
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The program and the unit tests cross-built for 64-bit ARM (aarch64) in
# an optimised build, the unit tests run under qemu's user-mode emulator.
# "make package RELBUILD=$(CROSSBUILD)" then packages the ARM program.
cross-arm64:
	cmake -S . -B $(CROSSBUILD) -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/aarch64-linux-gnu.cmake) -DCMAKE_BUILD_TYPE=Release -DFRAGLADDER_WERROR=$(WERROR) -DFRAGLADDER_TESTS=ON
	cmake --build $(CROSSBUILD) -j $(JOBS) --target fragladder unit_tests
	cd $(CROSSBUILD) && ctest --output-on-failure -j $(JOBS) -L unit $(CTEST_ARGS)

fuzz-build:
	CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAGLADDER_TESTS=OFF -DFRAGLADDER_FUZZ=ON
	cmake --build $(FUZZBUILD) -j $(JOBS)

# A short run of every fuzzer over its seed corpus.
fuzz-smoke: fuzz-build
	cd $(FUZZBUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzzer for FUZZ_SECONDS seconds; new inputs go to build/fuzz/corpus,
# inputs that fail to build/fuzz/crashes.
fuzz: fuzz-build
	@mkdir -p $(FUZZBUILD)/crashes
	@for f in $(FUZZBUILD)/fuzz/*_fuzz; do \
	  name=$$(basename $$f _fuzz); mkdir -p $(FUZZBUILD)/corpus/$$name; \
	  echo "== $$name"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZBUILD)/crashes/$$name- \
	    $(FUZZBUILD)/corpus/$$name fuzz/corpus/$$name examples || exit 1; \
	done

bench:
	cmake -S . -B $(BENCHBUILD) -DCMAKE_BUILD_TYPE=Release -DFRAGLADDER_TESTS=OFF -DFRAGLADDER_BENCH=ON
	cmake --build $(BENCHBUILD) -j $(JOBS)

# An optimised build without the tests, for installing and packaging, with
# Debian's hardening flags (from dpkg-buildflags, when dpkg-dev is there).
release:
	cmake -S . -B $(RELBUILD) -DCMAKE_BUILD_TYPE=Release -DFRAGLADDER_TESTS=OFF -DFRAGLADDER_WERROR=$(WERROR) -DFRAGLADDER_DEBIAN_BUILDFLAGS=ON
	cmake --build $(RELBUILD) -j $(JOBS)

# Installs the program, its manual page and the example under PREFIX
# (DESTDIR, when given, is put in front for staged installs).
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELBUILD) --prefix "$(PREFIX)"

# Builds the Debian package under $(PKGDIR) and prints its path.
package: release
	cd $(RELBUILD) && cpack -G DEB -B "$(abspath $(PKGDIR))"
	@ls -1 "$(abspath $(PKGDIR))"/*.deb

clean:
	rm -rf build
