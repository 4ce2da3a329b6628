# Velmar: `make run` sets up and starts the program, `make test` sets up and runs every test;
# `make build` sets up too, so that it works on a fresh clone.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: run test build setup web native test-native test-web test-pages test-e2e bench clean

run: setup build
	./$(BUILD)/velmar $(ARGS)

test: setup build
	./scripts/test-all.sh

setup:
	./scripts/setup.sh

build: setup
	$(MAKE) --no-print-directory web native

web:
	npx vite build --logLevel warn

native:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > /dev/null
	ninja -C $(BUILD) -j $(JOBS)

test-native: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-web:
	npx vitest run

test-pages: web
	node tests/pages/run.mjs

test-e2e: build
	node tests/e2e/run.mjs

bench: setup build
	./scripts/bench-all.sh

clean:
	rm -rf $(BUILD) .svelte-kit
