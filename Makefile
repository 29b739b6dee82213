# make run      — build and run harmex on the bundled example
# make test     — build and pass all tests
# make train    — rebuild the training corpus and the network files in net/ (with the .wide ones
#                 of the widest range)
# make evaluate — score harmex (and praat) on the development set of the corpus
# make evaluate-wide — the same on the raised and lowered voices (dev-high, dev-low);
#                 HARMEX_OPTIONS="--fmin 50 --fmax 800" passes options to harmex
# make fuzz     — build the fuzz targets with clang, fuzz each for FUZZ_SECONDS and replay the
#                 regression inputs (fuzz/README.md)
# make check-valgrind — short runs of the programs under valgrind's memcheck
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: deps configure build run test sanitize fuzz check-valgrind bench train evaluate \
  evaluate-wide clean

deps:
	tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run-example.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARMEX_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

fuzz: deps
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARMEX_SANITIZE=ON \
	  -DHARMEX_BUILD_FUZZ=ON -DHARMEX_BUILD_TESTS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz-targets
	fuzz/run.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

check-valgrind: build
	tools/check-valgrind.sh $(BUILD)

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DHARMEX_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD)-bench -j $(JOBS)

train: build
	tools/train/make-train.sh $(BUILD) corpus $(JOBS)

evaluate: build
	tools/train/evaluate.sh $(BUILD) corpus $(JOBS)

evaluate-wide: build
	HARMEX_OPTIONS="$(HARMEX_OPTIONS)" tools/train/evaluate.sh $(BUILD) corpus $(JOBS) 128 high
	HARMEX_OPTIONS="$(HARMEX_OPTIONS)" tools/train/evaluate.sh $(BUILD) corpus $(JOBS) 128 low

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz
