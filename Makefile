# The two commands a new user needs, and installing the program for the desktop's menu.
JOBS ?= $(shell nproc)

.PHONY: run test build install uninstall

build:
	tools/setup
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBELWICK_TESTS=OFF -DORBELWICK_BENCH=OFF
	cmake --build build-release -j $(JOBS) --target orbelwick

run: build
	./build-release/src/desktop/orbelwick

test:
	tools/setup
	tools/run-tests

# The Release binary into ~/.local/bin (BIN_DIR), the desktop entry and the icon into
# ~/.local/share (XDG_DATA_HOME), so that Orbelwick starts from the desktop's menu.
install: build
	tools/install build-release/src/desktop/orbelwick

uninstall:
	tools/install --uninstall
