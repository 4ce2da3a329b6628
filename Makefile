# Velmar: `make run` sets up and starts the program, `make test` sets up and runs every test;
# `make build` sets up too, so that it works on a fresh clone.
SHELL := /bin/bash
BUILD ?= build
# Build jobs: one per core, and no more than one per 2 GiB of memory available when make starts (a
# compiler of this project takes up to about 1 GiB, one under the sanitizers more): on a loaded machine
# a job per core runs it out of memory and compilers are killed. JOBS=N on the command line sets it.
JOBS ?= $(shell awk -v cores="$$(nproc)" '/^MemAvailable:/ { j = int($$2 / 2097152); print (j > cores ? cores : (j < 1 ? 1 : j)) }' /proc/meminfo)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test build setup web native test-native test-asan test-web test-pages test-e2e bench clean

run: setup build
	./$(BUILD)/velmar $(ARGS)

test: setup build
	./scripts/test-all.sh

setup:
	./scripts/setup.sh

build: setup
	$(MAKE) --no-print-directory web native

# The interface is built again only when one of its inputs is newer than the last build (a changed
# file, or a folder whose list of files changed); the build of the same inputs gives the same files.
WEB_INPUTS = $(shell find web -mindepth 1 -name '*.test.ts' -prune -o -print) svelte.config.js vite.config.ts tsconfig.json \
  package.json $(wildcard node_modules/.package-lock.json)

web: build/web/index.html

build/web/index.html: $(WEB_INPUTS)
	npx vite build --logLevel warn

native:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > /dev/null
	ninja -C $(BUILD) -j $(JOBS)

test-native: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The native tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, in a build
# of their own (build-asan/); not part of `make test`, as it builds the native half a second time.
test-asan: setup web
	ASAN_BUILD=$(BUILD)-asan JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" CTEST_ARGS="$(CTEST_ARGS)" ./scripts/test-asan.sh

test-web:
	npx vitest run

test-pages: web
	node tests/pages/run.mjs

test-e2e: build
	node tests/e2e/run.mjs

bench: setup build
	./scripts/bench-all.sh

clean:
	rm -rf $(BUILD) $(BUILD)-asan .svelte-kit
