# The two commands a newcomer needs: `make demo` and `make test`.
# Each installs what is missing, configures and builds what it uses.

PRESETS := native asan fuzz windows

.PHONY: all deps test demo bench fuzz stress $(addprefix build-,$(PRESETS) bench) $(addprefix test-,$(PRESETS)) clean

all: build-native

deps:
	@tools/install-deps

# Static pattern rules: make skips implicit rules for phony targets.
$(addprefix build-,$(PRESETS) bench): build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $*

# Every build, every test: natively, under the sanitizers, the fuzzers (a
# short run each), and under Wine.
test: deps
	@$(MAKE) --no-print-directory test-native test-asan test-fuzz
	@$(MAKE) --no-print-directory test-windows; status=$$?; tools/wine-run --stop; exit $$status

# A demonstration update of a small application, under Wine.
demo: build-windows
	@tools/demo

# The unpacking and update benchmark, on a release build of its own targets;
# results in build/bench/results.md. BENCH_ARGS=--quick for a short run,
# BENCH_ARGS=--wine to add the Windows build under Wine (bench/run.py --help).
# Debian's python3, which sees python3-matplotlib for the plot.
bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench --target unpack_bench unpack_bench_scanner
	/usr/bin/python3 bench/run.py $(BENCH_ARGS)

# The fuzzers for longer: FUZZ_SECONDS per target, two at a time. The corpus
# grows in build/fuzz/fuzz-corpus/ from run to run.
FUZZ_SECONDS ?= 3600
fuzz: build-fuzz
	python3 fuzz/run.py --build build/fuzz --seconds $(FUZZ_SECONDS) --jobs 2

# 100,000 entries, a 5 GiB entry, a 5 GiB sparse file and names at the length
# limits, with their time and peak memory: minutes, so not part of the test.
stress: build-native
	python3 tests/big_inputs.py --bin build/native/bin

clean:
	rm -rf build
