# Entry points: make run, make test, make ua, make tsan, make heap, make bench, make fuzz.
BUILD       ?= build
TSAN_BUILD  ?= build-tsan
PLAIN_BUILD ?= build-plain
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
UA_BUILD    ?= build-ua
RUN_BUILD   ?= build-run
RUN_ARGS    ?=
UA_ARGS     ?= --local 127.0.0.1
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)
# ctest arguments for make test, e.g. TEST_ARGS="-R Sipp -L network".
TEST_ARGS   ?=
# 1: a test that misses a peer program (sipp, kamailio, baresip, tshark, in.tftpd, Xvfb,
# xdotool, gcab, ...) or the shared test data fails, naming it, instead of skipping; the
# deps step installs all of them. 0 lets such tests skip.
REQUIRE_TOOLS ?= 1

.PHONY: deps run run-build test ua tsan heap bench fuzz clean

deps:
	./scripts/install-deps.sh

test: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUVRA_SANITIZE=ON
	cmake --build $(BUILD) -j $(JOBS)
	DUVRA_REQUIRE_TOOLS=$(REQUIRE_TOOLS) ./scripts/run-tests.sh $(BUILD) $(TEST_ARGS)

# The phone program: a window when a display is available, headless otherwise. The default
# skin is installed into the device root ($$DUVRA_ROOT, default ~/.local/share/duvra) on
# the first start; RUN_ARGS are its options (-a, -h, -i <number>, -m, -u <user>).
run: deps
	$(MAKE) run-build
	$(RUN_BUILD)/bin/duvra $(RUN_ARGS)

# What make run builds: the phone (with everything it loads or starts at run time) and
# duvra-reg. The make-run test builds exactly this in a fresh folder.
run-build:
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS) --target duvra duvra-reg

# The user-agent driver: the SIP stack with commands on stdin and one line per notice.
ua: deps
	cmake -S . -B $(UA_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TESTS=OFF
	cmake --build $(UA_BUILD) -j $(JOBS) --target duvra-ua
	$(UA_BUILD)/bin/duvra-ua $(UA_ARGS)

# The stress tests (label "stress") under ThreadSanitizer; only their binaries are built.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target duvra-stress-tests
	DUVRA_REQUIRE_TOOLS=$(REQUIRE_TOOLS) ./scripts/run-tests.sh $(TSAN_BUILD) -L stress

# The tests of what the system's allocator gives back (the sanitizers' allocators hold freed
# memory, so these skip there), in a build without sanitizers.
heap: deps
	cmake -S . -B $(PLAIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(PLAIN_BUILD) -j $(JOBS) --target tests_os_process
	DUVRA_REQUIRE_TOOLS=$(REQUIRE_TOOLS) ./scripts/run-tests.sh $(PLAIN_BUILD) -R '^Process\.'

# Benchmarks build with link-time optimisation: the SIP parser's scanner and helpers are then
# inlined across its files (about a tenth faster on the parse benchmark).
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUVRA_TESTS=OFF -DDUVRA_BENCH=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./scripts/run-benches.sh $(BENCH_BUILD)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TESTS=OFF -DDUVRA_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	./scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(RUN_BUILD) $(UA_BUILD) $(TSAN_BUILD) $(PLAIN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
