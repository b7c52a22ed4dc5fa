# Two commands for a newcomer on Debian 12 (as root):
#   make demo  - installs what the demo needs, builds, and plays the demo session
#   make test  - installs the rest, builds both targets and runs every test
# Both are idempotent: a second run skips what is already there.
# Also: make dist (the release archives in build/dist), make bench (performance tables).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
# The plugin, the headless host and the demo (qpdf locks a deck for the password card); dpkg-dev
# and nasm build the pinned picture libraries from Debian's sources (tools/build_picture_libs.sh).
DEMO_PACKAGES := cmake ninja-build g++ python3-glad libegl-dev libgl1-mesa-dri libstb-dev \
	libfreetype-dev fonts-dejavu-core zlib1g-dev qpdf dpkg-dev nasm
# Tests, the Windows cross build and its run under Wine: wine64 is the 64-bit loader, wine puts
# wine and wineserver on the path; the Wine tests start Xvfb themselves (no xvfb-run, no xauth).
# python3 runs the PE cutter, the frame comparison and the notices writer.
TEST_PACKAGES := $(DEMO_PACKAGES) libgtest-dev python3 \
	g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb
# Only for the fuzz targets (make test-fuzz): clang 14 and the libFuzzer runtime.
FUZZ_PACKAGES := clang-14 libfuzzer-14-dev llvm-14
FUZZ_SECONDS ?= 20
DEMO_OUT := build/demo
TEST_ENV := MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410

.PHONY: all deps deps-demo build windows release demo dist bench test test-linux test-tsan \
	test-asan test-windows test-dist test-fuzz fuzz-deps clean
# Prerequisites run in the order written (packages before builds).
.NOTPARALLEL:

all: build

define install_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get -o DPkg::Lock::Timeout=600 update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q $$missing; \
	else echo "System packages: all present"; fi
	@tools/install_pdfium.sh
endef

deps-demo:
	$(call install_packages,$(DEMO_PACKAGES))

deps:
	$(call install_packages,$(TEST_PACKAGES))

fuzz-deps: deps
	$(call install_packages,$(FUZZ_PACKAGES))

build: deps-demo
	tools/build_picture_libs.sh linux
	cmake --preset linux
	cmake --build --preset linux -j $(JOBS)

windows: deps build
	tools/build_picture_libs.sh mingw
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# The Linux plugin as shipped: Release, no debug info, no tests.
release: deps-demo
	tools/build_picture_libs.sh linux
	cmake --preset linux-release
	cmake --build --preset linux-release -j $(JOBS)

demo: build
	@mkdir -p $(DEMO_OUT)
	build/linux/host/quirra-host info build/linux/QuirraPDF.so
	build/linux/host/quirra-host thumbnail build/linux/QuirraPDF.so $(DEMO_OUT)/thumbnail.png
	@mkdir -p $(DEMO_OUT)/decks
	build/linux/quirra_make_fixtures $(DEMO_OUT)/decks
	qpdf --allow-weak-crypto --encrypt quirra quirra 256 -- $(DEMO_OUT)/decks/deck-16x9.pdf $(DEMO_OUT)/decks/locked.pdf
	$(TEST_ENV) build/linux/host/quirra-host play build/linux/QuirraPDF.so demo/demo.session --root $(DEMO_OUT)
	build/linux/host/quirra-host info build/linux/QuirraSlides.so
	build/linux/host/quirra-host thumbnail build/linux/QuirraSlides.so $(DEMO_OUT)/slides-thumbnail.png
	build/linux/quirra_make_pictures $(DEMO_OUT)/pictures
	$(TEST_ENV) build/linux/host/quirra-host play build/linux/QuirraSlides.so demo/slides.session --root $(DEMO_OUT)
	@echo "Demo pictures are in $(DEMO_OUT)/"

# build/dist/Quirra-<version>-win64.zip and Quirra-<version>-linux-x86_64.tar.gz
dist: windows release
	tools/make_dist.sh

# Performance figures as tables (ratios measured side by side in one run).
# BENCH_BASELINE=<git revision> also measures that revision's plugin code with this tree's frames
# and picture folder benchmarks and prints its figures beside today's.
BENCH_BASELINE ?=
bench: build
	@mkdir -p build/bench
	build/linux/bench/quirra_pdf_render_bench --out build/bench/pdf_render.md
	$(TEST_ENV) build/linux/bench/quirra_open_bench build/linux/QuirraPDF.so --out build/bench/open.md
	$(if $(BENCH_BASELINE),tools/bench_baseline.sh $(BENCH_BASELINE) build/bench/frames-baseline.md)
	$(TEST_ENV) build/linux/bench/quirra_frames_bench --out build/bench/frames.md \
	  $(if $(BENCH_BASELINE),--baseline build/bench/frames-baseline.md)
	$(TEST_ENV) build/linux/bench/quirra_overlay_bench build/linux/QuirraPDF.so --out build/bench/overlay.md
	$(if $(BENCH_BASELINE),tools/bench_baseline.sh --folder $(BENCH_BASELINE) build/bench/folder-baseline.md)
	$(TEST_ENV) build/linux/bench/quirra_folder_bench --out build/bench/folder.md \
	  $(if $(BENCH_BASELINE),--baseline build/bench/folder-baseline.md)
	$(TEST_ENV) build/linux/bench/quirra_limits_bench build/linux/QuirraPDF.so build/linux/QuirraSlides.so \
	  --out build/bench/limits.md
	build/linux/bench/quirra_picture_bounds_bench --out build/bench/picture_bounds.md

# The core suite runs with ../shared hidden, as in a clone of the repository alone; the
# real-world corpus then runs as the conformance suite (skipped, in one line, when absent).
test-linux: deps build
	tools/without_shared.sh env $(TEST_ENV) \
	  ctest --test-dir build/linux --output-on-failure --no-tests=error -j $(JOBS) -LE conformance
	$(TEST_ENV) ctest --test-dir build/linux --output-on-failure --no-tests=error -L conformance
	@build/linux/tests/quirra_conformance_tests --gtest_list_tests >/dev/null 2>&1 || \
	  build/linux/tests/quirra_conformance_tests | head -n 1

test-tsan: deps
	tools/build_picture_libs.sh linux
	cmake --preset linux-tsan
	cmake --build --preset linux-tsan -j $(JOBS)
	$(TEST_ENV) TSAN_OPTIONS="suppressions=$(CURDIR)/tests/sanitizers/tsan.supp halt_on_error=1" \
	  ctest --test-dir build/tsan --output-on-failure --no-tests=error -j $(JOBS)

# intercept_tls_get_addr=0: the GCC 12 runtime can take a dynamic TLS block of the GL driver for
# an old glibc layout and read a bogus range, which crashes the leak checker's tracer at exit
# now and then after every test has passed.
test-asan: deps
	tools/build_picture_libs.sh linux
	cmake --preset linux-asan
	cmake --build --preset linux-asan -j $(JOBS)
	$(TEST_ENV) ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0" LSAN_OPTIONS="suppressions=$(CURDIR)/tests/sanitizers/lsan.supp" \
	  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
	  ctest --test-dir build/asan --output-on-failure --no-tests=error -j $(JOBS)

# The plugins a release ships, one a line in packaging/plugins.txt.
PLUGINS := $(shell grep -v -e '^\#' -e '^[[:space:]]*$$' packaging/plugins.txt | cut -d'|' -f1)

test-windows: windows
	for p in $(PLUGINS); do tests/windows/check_dll.sh build/windows/$$p.dll || exit 1; done
	tests/windows/check_engine.sh build/windows/Quirra-pdfium.bin
	tests/windows/run_wine_tests.sh

# The release archives: what each holds, and that the Linux one plays a deck as unpacked.
test-dist: dist
	tests/dist/check_dist.sh

# Every fuzz target over its seed corpus, then FUZZ_SECONDS of fuzzing each.
test-fuzz: fuzz-deps
	tools/build_picture_libs.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

test: test-linux test-windows test-dist test-tsan test-asan test-fuzz
	@echo "All test suites passed."

clean:
	rm -rf build
