# SPDX-License-Identifier: GPL-3.0-or-later
# The two set-up commands: `make run` builds and starts the program, `make test` builds and runs
# every test. Both install what they need from Debian's packages first.
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench
# `make install` puts the programs, launcher, icons, metadata, manual pages and completion below
# $(DESTDIR)$(PREFIX); `make deb` packs the same files for /usr into a Debian package in $(BUILD).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps run test test-build lint install deb bench screenshot format format-check clean

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSPLITMERE_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@bash scripts/install-deps.sh

run: all
	@bash scripts/run.sh $(BUILD)

test: deps format-check lint
	cd $(TEST_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The benchmarks are built too, not run, so that a change that breaks one fails here.
test-build: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSPLITMERE_SANITIZE=ON -DSPLITMERE_TESTS=ON \
		-DSPLITMERE_BENCH=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

# clang-tidy with .clang-tidy over src/, after the build, with its compile commands.
lint: test-build
	@LINT_JOBS=$(JOBS) bash scripts/lint.sh $(TEST_BUILD)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: all
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/*.deb

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSPLITMERE_TESTS=OFF -DSPLITMERE_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash scripts/run-benchmarks.sh $(BENCH_BUILD)

screenshot: all
	@bash scripts/screenshot.sh $(BUILD)

format: deps
	@bash scripts/format.sh

format-check: deps
	@bash scripts/format.sh --check

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD)
