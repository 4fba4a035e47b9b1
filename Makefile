# THE LUMOR — one-command setup, build, install and test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# ccache hits across checkouts in different folders (the sanitizer builds carry debug info,
# which would otherwise tie each cached object to its folder).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup configure build build-all run install package test test-sanitizers fuzz validate bench bench-editor clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

# What `make run` needs: the plug-in formats, the Standalone app and the renderer.
PRODUCT_TARGETS := TheLumor_VST3 TheLumor_LV2 TheLumor_CLAP TheLumor_Standalone lumor-render

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target $(PRODUCT_TARGETS)

# Everything, tests and benchmark included.
build-all: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

install: build
	@bash scripts/install.sh $(BUILD_DIR)

run: install
	@bash scripts/demo.sh $(BUILD_DIR)

# Release packages in $(BUILD_DIR)/package: a .tar.gz and a Debian package.
package: build
	@bash scripts/package.sh $(BUILD_DIR)

# The packages are built first: the package_install test installs and loads them.
test: build-all package
	@cd $(BUILD_DIR) && ctest --output-on-failure
	@$(MAKE) --no-print-directory test-sanitizers

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the thread
# stress test under ThreadSanitizer, each in a build of its own.
test-sanitizers: setup
	@cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOR_SANITIZE=address,undefined $(CMAKE_FLAGS)
	@cmake --build $(BUILD_DIR)-asan -j$(JOBS) --target lumor_tests lumor_dsp_tests
	@cd $(BUILD_DIR)-asan && ctest --output-on-failure -R '^(processor|dsp)$$'
	@cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOR_SANITIZE=thread $(CMAKE_FLAGS)
	@cmake --build $(BUILD_DIR)-tsan -j$(JOBS) --target lumor_stress_tests
	@cd $(BUILD_DIR)-tsan && ctest --output-on-failure -R '^stress$$'

# The fuzz targets (tests/fuzz), built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in a build of their own, each run for FUZZ_SECONDS; fails on any finding.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := lumor_fuzz_state lumor_fuzz_state_text lumor_fuzz_wav
fuzz: setup
	@cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
		-DCMAKE_CXX_COMPILER=clang++-14 -DLUMOR_FUZZ=ON -DLUMOR_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	@cmake --build $(BUILD_DIR)-fuzz -j$(JOBS) --target $(FUZZ_TARGETS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run.sh $(BUILD_DIR)-fuzz

# The plug-in validators in VALIDATORS_DIR (default: ../shared/validators/bin: lv2-validate and a jalv
# load) on the built bundles; a validator that is not there is reported as skipped.
validate: build
	@bash scripts/validate.sh $(BUILD_DIR)

bench: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target lumor-bench
	@bash scripts/bench.sh $(BUILD_DIR)

# CPU and memory of an open editor and its web view, in silence and with audio, at two sizes.
bench-editor: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target lumor_module_runner lumor_editor_bench
	@bash tests/with-xvfb.sh $(BUILD_DIR)/tools/lumor_module_runner $(BUILD_DIR)/tools/liblumor_editor_bench.so

clean:
	rm -rf $(BUILD_DIR)
