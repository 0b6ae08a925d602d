# The two commands a new user needs:
#   make demo   set everything up, build, and play the bundled recording through the plug-in
#   make test   set everything up, build, and run every test
# Sanitizer runs (CI runs both after `make test`):
#   make test-asan   the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan   the threaded tests built with ThreadSanitizer

JOBS ?= $(shell nproc)
WERROR ?= OFF
CMAKE_FLAGS ?=
ROOT := $(dir $(abspath $(lastword $(MAKEFILE_LIST))))
, := ,

configure = cmake -S $(ROOT) -B $(1) -G Ninja -DZELVARON_WERROR=$(WERROR) $(2) $(CMAKE_FLAGS) >/dev/null

.PHONY: setup build test test-asan test-tsan demo bench clean

setup:
	@$(ROOT)scripts/bootstrap.sh

build: setup
	@$(call configure,build,)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build -j $(JOBS) --output-on-failure --timeout 120

test-asan: setup
	@$(call configure,build-asan,-DZELVARON_SANITIZE=address$(,)undefined -DZELVARON_BUILD_BENCHMARKS=OFF)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 240

test-tsan: setup
	@$(call configure,build-tsan,-DZELVARON_SANITIZE=thread -DZELVARON_BUILD_BENCHMARKS=OFF -DZELVARON_THREADED_TESTS_ONLY=ON)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(ROOT)tests/tsan.supp" \
		ctest --test-dir build-tsan -j $(JOBS) -L threaded --output-on-failure --timeout 240

# Runs in build/demo/, where the plug-in writes its log (as it does in the server's working
# directory); the packets the host received are in build/demo/packets.jsonl.
demo: build
	@mkdir -p build/demo
	cd build/demo && ../bin/zelvaron-host --replay $(ROOT)samples/two_cameras.jsonl --output packets.jsonl
	@echo "packets: build/demo/packets.jsonl   plug-in log: build/demo/log_zelvaron_0.log"

# Times beside a plain parse of the same messages, the test host's cost per packet, then the
# intake pairs in instructions (callgrind: repeatable on a shared machine) with their ratios,
# then end to end through the loaded library beside a baseline topology (a few minutes; in a
# network namespace of its own when run as root).
bench: build
	./build/bin/zelvaron-bench
	./build/bin/zelvaron-bench-host
	$(ROOT)bench/count_instructions.sh build
	$(ROOT)bench/run_end_to_end.sh build

clean:
	rm -rf build build-asan build-tsan
