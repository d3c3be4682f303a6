# The two commands a new user needs.
JOBS ?= $(shell nproc)

.PHONY: run test

run:
	tools/setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBELWICK_TESTS=OFF -DORBELWICK_BENCH=OFF
	cmake --build build-release -j $(JOBS) --target orbelwick
	./build-release/src/desktop/orbelwick

test:
	tools/setup
	tools/run-tests
