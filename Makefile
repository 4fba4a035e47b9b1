# THE LUMOR — one-command setup, build, install and test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# ccache hits across checkouts in different folders (the sanitizer builds carry debug info,
# which would otherwise tie each cached object to its folder).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all setup configure build build-all run install package test test-sanitizers fuzz validate bench bench-editor clean \
	setup-arm64 configure-arm64 build-arm64 test-arm64 test-arm64-dsp package-arm64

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
FUZZ_TARGETS := lumor_fuzz_state lumor_fuzz_state_text lumor_fuzz_wav lumor_fuzz_clap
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

# 64-bit ARM Linux: a cross build in $(ARM64_DIR) (its setup adds the cross compilers, the :arm64
# libraries and qemu; the x86-64 targets above never need them), its tests under user-mode
# emulation, and its release packages.
ARM64_DIR ?= build-arm64
ARM64_TEST_TARGETS := lumor_tests lumor_dsp_tests lumor_realtime_tests lumor_stress_tests
ARM64_SUITES := dsp|processor|realtime|stress|render_cli
# The suites run on an emulated Cortex-A76 (a Raspberry Pi 5's core: NEON, no SVE), where qemu is
# fast. qemu's SVE is about ten times slower, and slower still with longer vectors, so on its "max"
# CPU, which has SVE and SVE2, only the tests that compare every target with the scalar path run
# again, with 16-byte vectors (ARM64_SVE_BYTES="16 32 64" tries 32 and 64 too, several minutes each).
ARM64_QEMU_CPU ?= cortex-a76
ARM64_TARGET_TESTS := StereoPair.*:VectorMaths.*:Golden.*
ARM64_SVE_BYTES ?= 16

setup-arm64:
	@bash scripts/setup.sh --arm64

configure-arm64: setup-arm64
	@cmake -S . -B $(ARM64_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake $(CMAKE_FLAGS)

build-arm64: configure-arm64
	@cmake --build $(ARM64_DIR) -j$(JOBS) --target $(PRODUCT_TARGETS)

# The x86-64 build is made too: the arm64 renderer's output is compared with its output.
test-arm64: build configure-arm64
	@cmake --build $(ARM64_DIR) -j$(JOBS) --target $(PRODUCT_TARGETS) $(ARM64_TEST_TARGETS)
	@cd $(ARM64_DIR) && QEMU_CPU=$(ARM64_QEMU_CPU) ctest --output-on-failure -R '^($(ARM64_SUITES))$$'
	@set -e; for bytes in $(ARM64_SVE_BYTES); do \
		echo "SVE vectors of $$bytes bytes:"; \
		for t in lumor_dsp_tests lumor_tests; do \
			QEMU_CPU=max,sve-default-vector-length=$$bytes qemu-aarch64-static -L / $(ARM64_DIR)/tests/$$t \
				--gtest_filter='$(ARM64_TARGET_TESTS)' --gtest_brief=1; \
		done; \
	done
	@bash tests/arm64/compare_x86.sh $(BUILD_DIR) $(ARM64_DIR) $(ARM64_DIR)/compare-x86

# What CI runs of it: the DSP suite, which builds without JUCE in a few minutes from cold, on the
# emulated Cortex-A76 and its target comparisons again with 16-byte SVE vectors.
test-arm64-dsp: configure-arm64
	@cmake --build $(ARM64_DIR) -j$(JOBS) --target lumor_dsp_tests
	@cd $(ARM64_DIR) && QEMU_CPU=$(ARM64_QEMU_CPU) ctest --output-on-failure -R '^dsp$$'
	@QEMU_CPU=max,sve-default-vector-length=16 qemu-aarch64-static -L / $(ARM64_DIR)/tests/lumor_dsp_tests \
		--gtest_filter='$(ARM64_TARGET_TESTS)' --gtest_brief=1

package-arm64: build-arm64
	@bash scripts/package.sh $(ARM64_DIR)

clean:
	rm -rf $(BUILD_DIR)
