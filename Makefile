# The two commands a new user needs:
#   make demo   set everything up, build, and play the bundled recording through the plug-in,
#               then a capture of that run at its recorded pace
#   make test   set everything up, build, and run every test
# Sanitizer runs (CI runs both after `make test`):
#   make test-asan   the whole suite built with AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan   the threaded tests built with ThreadSanitizer
# Packages for a server machine (build/packages/; the README's "Installing on a server"):
#   make install            this build into PREFIX (default /usr/local), as cmake --install does
#   make package            built here, for systems like this one
#   make package-portable   built inside a Debian 11 root, for every supported system
#   make prove-install      that package held to lintian, installed, run and removed in fresh
#                           Debian 11 and 12 roots
#   make prove-first-run    the Quick start's two commands from nothing in a fresh Debian 12 root
# The layout of the code (.clang-format; CI runs the check first):
#   make format        every source file laid out as .clang-format says
#   make format-check  fails, naming the files, where one is not

JOBS ?= $(shell nproc)
WERROR ?= OFF
CMAKE_FLAGS ?=
# The package's plug-in folder: relative to /usr, or absolute (the server's own plug-in folder).
ZELVARON_PLUGIN_DIR ?= lib/zelvaron-analytics-plugin
ROOT := $(dir $(abspath $(lastword $(MAKEFILE_LIST))))
, := ,

configure = cmake -S $(ROOT) -B $(1) -G Ninja -DZELVARON_WERROR=$(WERROR) $(2) $(CMAKE_FLAGS) >/dev/null

.PHONY: setup build test test-asan test-tsan demo bench bench-cameras bench-fleet fuzz soak install \
	package package-portable prove-install prove-first-run format format-check clean

setup:
	@$(ROOT)scripts/bootstrap.sh

# One version, so that the check gives the same answer on every machine.
CLANG_FORMAT ?= clang-format-14
SOURCE_FOLDERS := sdk diagnostics worker product translation device_agent keys gate metrics routing \
	relay plugin host tools tests bench fuzz
sources = $(shell cd $(ROOT) && find $(SOURCE_FOLDERS) -name '*.cpp' -o -name '*.h' | sort)

format: setup
	@cd $(ROOT) && $(CLANG_FORMAT) -i $(sources)

format-check: setup
	@cd $(ROOT) && $(CLANG_FORMAT) --dry-run -Werror $(sources) && echo "format-check: every file as .clang-format says"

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
# directory); the packets the host received are in build/demo/packets.jsonl, and the page that
# shows them camera by camera in build/demo/report.html. As root (./setup.sh demo) it also
# captures what the relay forwards on port 688 meanwhile, replays that capture at its recorded
# pace and checks that both runs' packets agree (scripts/demo.sh, scripts/compare-replays.py).
demo: build
	@$(ROOT)scripts/demo.sh build

PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

package: build
	cmake --build build --target package

package-portable:
	JOBS=$(JOBS) ZELVARON_PLUGIN_DIR=$(ZELVARON_PLUGIN_DIR) $(ROOT)scripts/build-portable.sh

prove-install:
	JOBS=$(JOBS) $(ROOT)scripts/prove-install.sh

# Not in CI: a fresh root and a full build and test run inside it (minutes; root, debootstrap).
prove-first-run:
	JOBS=$(JOBS) $(ROOT)scripts/prove-first-run.sh

# Times beside a plain parse of the same messages, the test host's cost per packet, then the
# intake pairs in instructions (callgrind: repeatable on a shared machine) with their ratios,
# then end to end through the loaded library beside a baseline topology, up to the camera-count
# curve (some fifteen minutes; in a network namespace of its own when run as root).
bench: build
	./build/bin/zelvaron-bench
	./build/bin/zelvaron-bench-host
	./build/bin/zelvaron-bench-metrics-hold 0 500 2500 5
	./build/bin/zelvaron-bench-pace
	$(ROOT)bench/count_instructions.sh build
	$(ROOT)bench/run_end_to_end.sh build

# Only the camera-count curves of the above: the closed-loop curve at 1, 64, 256, 1030 and 4096
# cameras, baseline and plug-in, with the cameras that got nothing counted; and the start-up
# curve at 1000 to 8000 cameras (8000 with 1000 more made during a flow), ReceiveOnlyOwnCameras
# off and on: time until every agent has subscribed and has its first message, descriptors and
# memory per camera, idle CPU.
bench-cameras: build
	$(ROOT)bench/run_end_to_end.sh build '--benchmark_filter=EndToEnd/(baseline|plug-in)/|Startup/'

# FLEET_HOSTS test hosts of FLEET_CAMERAS cameras each, one publisher sending every camera's
# messages to all of them through byte-counting proxies, with ReceiveOnlyOwnCameras off and on.
FLEET_HOSTS ?= 8
FLEET_CAMERAS ?= 16
FLEET_SECONDS ?= 20
FLEET_RATE ?= 10
fleet_command = build/bin/zelvaron-bench-fleet build/bin/zelvaron-host \
	build/bin/libzelvaron_analytics_plugin.so $(FLEET_HOSTS) $(FLEET_CAMERAS) $(FLEET_SECONDS) \
	$(FLEET_RATE)
bench-fleet: build
	@if [ "$$(id -u)" = 0 ]; then \
		unshare -n sh -c 'ip link set lo up && exec $(fleet_command)'; \
	else \
		$(fleet_command); \
	fi

# The reliability benchmark: SOAK_SECONDS of 64 cameras x 30 messages/s, then the churn and
# stop figures, then the pressure scenarios (floods of 4 MB messages, a stalled handler for
# STALL_SECONDS per message size, a handshake flood, SIGTERM with a stalled output, the agents'
# endpoint seen by another user). SOAK_ONLY picks some (a comma list: bound, soak, churn,
# sigterm, manifests, flood, flood-caption, stall, handshake, dead-peers, one-address,
# many-addresses, many-addresses-curve, half-sent, sigterm-fifo, private-endpoint).
# It uses the product's ports, so root runs it in a network namespace of its own.
SOAK_SECONDS ?= 180
SOAK_ONLY ?=
STALL_SECONDS ?= 40
soak_command = env SOAK_ONLY=$(SOAK_ONLY) STALL_SECONDS=$(STALL_SECONDS) build/bin/zelvaron-soak \
	build/bin/zelvaron-host build/bin/libzelvaron_analytics_plugin.so $(SOAK_SECONDS)
soak: build
	@if [ "$$(id -u)" = 0 ]; then \
		unshare -n sh -c 'ip link set lo up && exec $(soak_command)'; \
	else \
		$(soak_command); \
	fi

# libFuzzer on the message path (clang, in build-fuzz/), for FUZZ_SECONDS; the corpus grows in
# build-fuzz/corpus, seeded from fuzz/corpus. Not part of CI.
FUZZ_SECONDS ?= 60
fuzz: setup
	@CXX=clang++ $(call configure,build-fuzz,-DZELVARON_BUILD_BENCHMARKS=OFF)
	cmake --build build-fuzz -j $(JOBS) --target message_path_fuzz
	@mkdir -p build-fuzz/corpus && cp -n $(ROOT)fuzz/corpus/* build-fuzz/corpus/
	build-fuzz/bin/message_path_fuzz -dict=$(ROOT)fuzz/message_path_fuzz.dict \
		-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/corpus

clean:
	rm -rf build build-asan build-tsan build-fuzz
