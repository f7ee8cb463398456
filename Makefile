# The two commands a player or a developer needs: make run, make test.
# make run installs and builds only what playing needs; everything else
# (make test, make deb, make bench, ...) installs the rest first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps play-deps game build run test test-sanitized test-plain test-fuzz bench deb clean \
	sanitize sanitize-build sanitize-run fuzz fuzz-build fuzz-coverage fresh-check picture

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer,
# leak checking on, in a build folder of its own. Every report is written to
# a file in $(SANITIZE_BUILD)/sanitizer-reports; any report fails the run.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
SANITIZE_REPORTS = $(CURDIR)/$(SANITIZE_BUILD)/sanitizer-reports
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:log_path=$(SANITIZE_REPORTS)/asan \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(SANITIZE_REPORTS)/ubsan \
	BASINDROP_SANITIZED=1

# The settings module's libFuzzer target, built with clang; make fuzz runs it
# FUZZ_SECONDS (0: until stopped), make test for a fixed 30 s.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
# clang, llvm-profdata and llvm-cov by the names every release's default LLVM
# installs (Debian's clang and llvm packages), whatever its version.
FUZZ_CXX ?= clang++
FUZZ_CONFIGURE = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DBASINDROP_FUZZ=ON \
	-DCMAKE_CXX_COMPILER=$(FUZZ_CXX)

all: build

deps:
	@scripts/install-deps test

play-deps:
	@scripts/install-deps play

# One configuration for playing and testing: make test after make run builds
# only what the game did not need.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The game alone, from the packages playing needs.
game: play-deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target basindrop

# Everything: the game, the tests, the benchmarks.
build: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

run: game
	$(BUILD)/basindrop

# make test: the sanitized build first (the game and the tests that need no X
# server, under AddressSanitizer and UndefinedBehaviorSanitizer) and the game as
# players build it, then three passes side by side, each printed whole as it
# ends: every test on the sanitized build but those labelled unsanitized; the
# end-to-end tests labelled plain (real-time play, the ticks, the installed
# tree, most of the window managers the figure is taken back from) on the game
# as players build it, which start with the others rather than after a build
# that the sanitized tests slow; and the settings module's fuzzer for 30 s,
# built meanwhile. The end-to-end
# tests mostly wait on X servers and real time: TEST_JOBS of them run at once
# (four for each of JOBS, 8 to 32).
TEST_JOBS ?= $(shell j=$$(( $(JOBS) * 4 )); echo $$(( j < 8 ? 8 : j > 32 ? 32 : j )))

test: deps
	@$(MAKE) --no-print-directory sanitize-build
	@$(MAKE) --no-print-directory game
	@$(MAKE) --no-print-directory -k -j3 --output-sync=target test-sanitized test-plain test-fuzz

test-sanitized: sanitize-build
	@echo "=== every test, sanitized ($(SANITIZE_BUILD))"
	@$(SANITIZE_RUN)

test-plain: game
	@cmake --build $(BUILD) -j $(JOBS) --target basindrop_icons # the installed tree's
	@echo "=== the end-to-end tests labelled plain, on the game as players build it ($(BUILD))"
	@ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) -L plain

test-fuzz:
	@mkdir -p $(FUZZ_BUILD) && echo "=== fuzzing the settings module for 30 s (log: $(FUZZ_BUILD)/fuzz.log)"
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=30 >$(FUZZ_BUILD)/fuzz.log 2>&1 || { tail -n 80 $(FUZZ_BUILD)/fuzz.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' $(FUZZ_BUILD)/fuzz.log

# The sanitized build holds what its tests run: no benchmarks.
sanitize-build: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g $(SANITIZE_FLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

sanitize: sanitize-build
	@$(SANITIZE_RUN)

sanitize-run:
	@$(SANITIZE_RUN)

# Every test on the sanitized build but those labelled unsanitized, the reports
# counted: any fails the run.
# (Not a recursive make, whose output --output-sync would not hold together.)
define SANITIZE_RUN
rm -rf $(SANITIZE_REPORTS) && mkdir -p $(SANITIZE_REPORTS); \
	status=0; $(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(TEST_JOBS) -LE unsanitized \
		|| status=$$?; \
	reports=$$(ls $(SANITIZE_REPORTS) | wc -l); echo "sanitizer reports: $$reports"; \
	if [ "$$reports" -ne 0 ]; then head -c 20000 $(SANITIZE_REPORTS)/*; exit 1; fi; exit $$status
endef

fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) $(FUZZ_CONFIGURE) -DCMAKE_CXX_FLAGS="-g -fsanitize=fuzzer-no-link,address,undefined" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target profile_fuzzer

fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus
	$(FUZZ_BUILD)/fuzz/profile_fuzzer -max_total_time=$(FUZZ_SECONDS) -timeout=10 -max_len=4096 \
		-dict=fuzz/profile.dict -print_final_stats=1 $(FUZZ_BUILD)/corpus fuzz/corpus

# How much of profile.cpp the corpus the fuzzer found reaches.
fuzz-coverage: deps
	@cmake -S . -B $(FUZZ_BUILD)-coverage $(FUZZ_CONFIGURE) \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" >/dev/null
	@cmake --build $(FUZZ_BUILD)-coverage -j $(JOBS) --target profile_fuzzer
	@mkdir -p $(FUZZ_BUILD)/corpus
	LLVM_PROFILE_FILE=$(FUZZ_BUILD)-coverage/fuzz.profraw $(FUZZ_BUILD)-coverage/fuzz/profile_fuzzer -runs=0 \
		$(FUZZ_BUILD)/corpus fuzz/corpus
	llvm-profdata merge -o $(FUZZ_BUILD)-coverage/fuzz.profdata $(FUZZ_BUILD)-coverage/fuzz.profraw
	llvm-cov report $(FUZZ_BUILD)-coverage/fuzz/profile_fuzzer -instr-profile=$(FUZZ_BUILD)-coverage/fuzz.profdata \
		$(CURDIR)/src/platform/profile.cpp

bench: build
	bench/run $(BUILD)

# The README's picture, taken of the game on a private Xvfb: docs/basindrop.png
picture: build
	scripts/make-picture $(BUILD)/basindrop

# The Debian package, from a clean copy of the source, checked by lintian: $(BUILD)/deb/*.deb
deb: deps
	JOBS=$(JOBS) scripts/make-deb $(BUILD)/deb

# The README's two commands on a pristine Debian made from this machine's
# mirror, then make deb and the installed package (scripts/fresh-check):
# SUITE=bookworm (Debian 12, the default) or SUITE=trixie (Debian 13).
SUITE ?= bookworm
fresh-check:
	@scripts/install-deps fresh
	SUITE=$(SUITE) JOBS=$(JOBS) scripts/fresh-check

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(FUZZ_BUILD)-coverage
