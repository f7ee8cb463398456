# The two commands a player or a developer needs: make run, make test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test bench deb clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/basindrop

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	bench/run $(BUILD)

# The Debian package, from a clean copy of the source, checked by lintian: $(BUILD)/deb/*.deb
deb: deps
	JOBS=$(JOBS) scripts/make-deb $(BUILD)/deb

clean:
	rm -rf $(BUILD)
