# Two commands for a newcomer on Debian 12 (as root):
#   make demo  - installs what is missing, builds, and plays the demo session
#   make test  - installs what is missing, builds both targets and runs every test
# Both are idempotent: a second run skips what is already there.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
APT_PACKAGES := cmake ninja-build g++ python3-glad libegl-dev libgl1-mesa-dri libgtest-dev \
	libbenchmark-dev libstb-dev libfreetype-dev fonts-dejavu-core zlib1g-dev qpdf \
	g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb xauth
DEMO_OUT := build/demo
TEST_ENV := MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410

.PHONY: all deps build windows demo bench test test-linux test-tsan test-asan test-windows clean

all: build

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get -o DPkg::Lock::Timeout=600 update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q $$missing; \
	else echo "System packages: all present"; fi
	@if [ -x tools/install_pdfium.sh ]; then tools/install_pdfium.sh; fi

build: deps
	cmake --preset linux
	cmake --build --preset linux -j $(JOBS)

windows: build
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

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

# Performance figures as tables (ratios measured side by side in one run).
# BENCH_BASELINE=<git revision> also measures that revision's plugin code with this tree's frames
# benchmark and prints its figures beside today's.
BENCH_BASELINE ?=
bench: build
	@mkdir -p build/bench
	build/linux/bench/quirra_pdf_render_bench --out build/bench/pdf_render.md
	$(TEST_ENV) build/linux/bench/quirra_open_bench build/linux/QuirraPDF.so --out build/bench/open.md
	$(if $(BENCH_BASELINE),tools/bench_baseline.sh $(BENCH_BASELINE) build/bench/frames-baseline.md)
	$(TEST_ENV) build/linux/bench/quirra_frames_bench --out build/bench/frames.md \
	  $(if $(BENCH_BASELINE),--baseline build/bench/frames-baseline.md)
	$(TEST_ENV) build/linux/bench/quirra_overlay_bench build/linux/QuirraPDF.so --out build/bench/overlay.md
	$(TEST_ENV) build/linux/bench/quirra_folder_bench --out build/bench/folder.md

test-linux: build
	$(TEST_ENV) ctest --test-dir build/linux --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake --preset linux-tsan
	cmake --build --preset linux-tsan -j $(JOBS)
	$(TEST_ENV) TSAN_OPTIONS="suppressions=$(CURDIR)/tests/sanitizers/tsan.supp halt_on_error=1" \
	  ctest --test-dir build/tsan --output-on-failure -j $(JOBS)

test-asan: deps
	cmake --preset linux-asan
	cmake --build --preset linux-asan -j $(JOBS)
	$(TEST_ENV) ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$(CURDIR)/tests/sanitizers/lsan.supp" \
	  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS)

test-windows: windows
	tests/windows/check_dll.sh build/windows/QuirraPDF.dll
	tests/windows/check_dll.sh build/windows/QuirraSlides.dll
	@if [ -x tests/windows/wine_info.sh ]; then tests/windows/wine_info.sh && \
	  tests/windows/wine_info.sh build/windows/host/quirra-host.exe build/windows/QuirraSlides.dll \
	    build/linux/host/quirra-host build/linux/QuirraSlides.so; fi
	tests/windows/wine_platform.sh

test: test-linux test-windows test-tsan test-asan
	@echo "All test suites passed."

clean:
	rm -rf build
