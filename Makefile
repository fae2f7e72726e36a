# make run   installs what is missing, builds, runs the offline guided tour, then starts the
#            desktop application when a display is present.
# make test  installs what is missing, builds, and runs every test, each test program built once:
#            the sanitizer build compiles and runs the engine's and the application core's tests,
#            the optimised build the programs, the widget tests, the program checks, the source
#            checks and the benchmarks. Widget tests run on Qt's offscreen platform, capture runs
#            under a virtual display.
# ASAN=0 leaves out the sanitizer pass: the optimised build then builds and runs every test.
# make uninstall  removes what `cmake --install build` installed (the files its manifest lists,
#            then the folders that leaves empty); ~/.vaveviv, the engine's state, stays.

ASAN ?= 1
JOBS ?= $(shell nproc)
BIN := build/src/dovozad-udiza
APP := build/native/VavevivCode

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR := 1

.PHONY: run test deps configure build build-programs build-asan test-default test-asan clean uninstall

run: build-programs
	$(BIN) demo
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then $(APP); \
	else echo "No display: start the application with $(APP) (or $(APP) --workspace <folder>) from a desktop session."; fi

test: test-default $(if $(filter 1,$(ASAN)),test-asan)

deps:
	@bash scripts/install-deps.sh

# Set on every configure, so that a build folder configured for one mode never keeps the other.
UNIT_TESTS_ELSEWHERE := $(if $(filter 1,$(ASAN)),ON,OFF)

configure: deps
	cmake --preset default -DVAVEVIV_TEST_HOOKS=ON -DDZ_UNIT_TESTS_IN_SANITIZER_BUILD=$(UNIT_TESTS_ELSEWHERE) >/dev/null

# Only what `make run` starts, and what `cmake --install build` then installs: the engine, the
# application, the engine copy beside it (a step of the application's own build) and the
# application as shipped, without its test hooks. No test and no benchmark.
build-programs: configure
	cmake --build --preset default -j $(JOBS) --target dovozad-udiza VavevivCode VavevivCodeShipped

build: configure
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test-default: build
	QT_QPA_PLATFORM=offscreen ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build build-asan

# The files the manifest lists, then the folders that leaves empty, below the prefix the
# install used (read from the manifest, not from the cache: `--prefix` can differ).
uninstall:
	@sh scripts/uninstall.sh build/install_manifest.txt
