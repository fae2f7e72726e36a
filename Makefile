# make run   installs what is missing, builds, and runs the offline guided tour.
# make test  installs what is missing, builds, and runs every test (optimised and sanitizer builds).
# ASAN=0 leaves out the sanitizer pass.

ASAN ?= 1
JOBS ?= $(shell nproc)
BIN := build/src/dovozad-udiza

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR := 1

.PHONY: run test deps build build-asan test-default test-asan clean

run: build
	$(BIN) demo

test: test-default $(if $(filter 1,$(ASAN)),test-asan)

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build build-asan
