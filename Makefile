# Entry points: make run, make test, make ua, make tsan, make bench, make fuzz.
BUILD       ?= build
TSAN_BUILD  ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
UA_BUILD    ?= build-ua
RUN_BUILD   ?= build-run
RUN_ARGS    ?=
UA_ARGS     ?= --local 127.0.0.1
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)

.PHONY: deps run run-build test ua tsan bench fuzz clean

deps:
	./scripts/install-deps.sh

test: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUVRA_SANITIZE=ON
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(BUILD)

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

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(TSAN_BUILD) -L stress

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
	rm -rf $(BUILD) $(RUN_BUILD) $(UA_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
