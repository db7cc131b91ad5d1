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

# The unpacking benchmark, on a release build; results in build/bench/.
# BENCH_ARGS=--quick for a short run (bench/run.py --help). Debian's python3,
# which sees python3-matplotlib for the plot.
bench: build-bench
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
