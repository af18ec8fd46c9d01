# Entry points: make test, make tsan, make bench, make fuzz.
BUILD       ?= build
TSAN_BUILD  ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)

.PHONY: deps test tsan bench fuzz clean

deps:
	./scripts/install-deps.sh

test: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUVRA_SANITIZE=ON
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(BUILD)

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(TSAN_BUILD) -L stress

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUVRA_TESTS=OFF -DDUVRA_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./scripts/run-benches.sh $(BENCH_BUILD)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUVRA_TESTS=OFF -DDUVRA_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	./scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
