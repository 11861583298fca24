# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build/release
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
FUZZ_BUILD ?= build/fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
HOST       ?= 127.0.0.1
PORT       ?= 8000

.PHONY: all bootstrap configure build serve-build test run run-dev run-stub bench asan-build \
        asan-test tsan-build tsan-test fuzz-build fuzz format-check clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

# Everything: the service, plug-ins, tests, benchmarks and tools.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what serving needs (the ombrel_serve target), so a first `make run` is quick.
serve-build: configure
	cmake --build $(BUILD) -j $(JOBS) --target ombrel_serve

# The browser tests drive Debian's chromium, which only this target installs.
test: build
	@scripts/bootstrap --browser
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: serve-build
	$(BUILD)/bin/run_ombrel --host $(HOST) --port $(PORT)

# The development start: 0.0.0.0:8000, no configuration file, no banner.
run-dev: configure
	cmake --build $(BUILD) -j $(JOBS) --target ombrel_serve ombrel_dev
	$(BUILD)/bin/ombrel_dev

# A stand-in for the design tool on 127.0.0.1:12344, serving tools/tulmex_stub/pools.
run-stub: configure
	cmake --build $(BUILD) -j $(JOBS) --target tulmex_stub
	$(BUILD)/bin/tulmex_stub --pools tools/tulmex_stub/pools

# The HTTP benchmarks drive wrk, which only this target installs.
bench: build
	@scripts/bootstrap --bench
	scripts/run-benchmarks $(BUILD)

asan-build: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_SANITIZE=ON -DOMBREL_BUILD_BENCH=OFF \
	  -DOMBREL_BUILD_FRONTEND=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

asan-test: asan-build
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# ThreadSanitizer over the tests where threads meet: the HTTP server and application, the
# hand-over between loops (async), the event streams and the data answers made on the compute
# pool; only those programs are built (the API tests are one program, api_tests).
TSAN_TESTS := http_test async_test events_test api_workflow_events api_outputs_stream
TSAN_TARGETS := http_test async_test events_test api_tests
tsan-build: bootstrap
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_TSAN=ON -DOMBREL_BUILD_BENCH=OFF \
	  -DOMBREL_BUILD_FRONTEND=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

tsan-test: tsan-build
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

# The fuzz targets of fuzz/ with clang's libFuzzer, ASan and UBSan; only they and the libraries
# they link are built. `make fuzz` runs each for FUZZ_SECONDS.
fuzz-build: bootstrap
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DOMBREL_FUZZ=ON -DOMBREL_BUILD_TESTS=OFF -DOMBREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) --target ombrel_fuzzers -j $(JOBS)

fuzz: fuzz-build
	scripts/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

format-check:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
