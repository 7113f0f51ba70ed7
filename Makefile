# The two commands of the README, and installing. All install what the build needs when it is missing.
BUILD  := build
JOBS   := $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: all deps build demo test asan tsan install deb clean web web-serve

all: build

deps:
	@sh tools/install-deps

# --no-print-directory: the build tool's own progress, without a line for every directory it enters.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# Builds the two programs quietly (the build's progress in a few lines), then renders the examples,
# printing each file's name and its PEAK report.
demo: deps
	@sh examples/demo.sh $(BUILD) $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory asan
	@$(MAKE) --no-print-directory tsan

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang in a build
# directory of their own, where every fuzz corpus is also replayed once through its target.
# -O1: the sanitizers' own advice, and it keeps deeply nested orchestras inside the stack.
asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) -- --no-print-directory
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# The library's performances interleaved and on two threads, under ThreadSanitizer: only what those
# tests need is built, in a build directory of its own.
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DORVANE_TSAN=ON >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target api_test -- --no-print-directory
	@cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -R '^api[.]Api[.]' -j $(JOBS)

# The programs, their manual pages, the README and the examples under PREFIX (DESTDIR is honoured).
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same, installed under /usr: build/orvane_VERSION_ARCH.deb.
deb: build
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls "$$PWD"/orvane_*.deb

# The playground page (web/): the renderer built for WebAssembly and the page, in build-web/site.
web: deps
	@sh web/build.sh $(JOBS)

# Serves the page on http://localhost:8000/ (PORT=...), on this machine only.
PORT ?= 8000
web-serve: web
	@echo "Open http://localhost:$(PORT)/ (Ctrl-C stops)"
	@cd build-web/site && python3 -m http.server $(PORT) --bind 127.0.0.1

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz build-web
