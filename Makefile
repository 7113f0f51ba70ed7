# The two commands of the README. Both install what the build needs when it is missing.
BUILD  := build
JOBS   := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test asan clean

all: build

deps:
	@sh tools/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	@sh examples/demo.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory asan

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, built with clang in a build
# directory of their own, where every fuzz corpus is also replayed once through its target.
# -O1: the sanitizers' own advice, and it keeps deeply nested orchestras inside the stack.
asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DORVANE_SANITIZE=ON -DORVANE_FUZZ=ON >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
