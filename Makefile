# The user's entry points: `make` builds every program for the native
# architecture (build/) and for i386 (build-i386/); `make check` also builds
# the sanitizer variant (build-asan/) and runs every test in all three.

PREFIX ?= /usr/local
DESTDIR ?=
JOBS ?= $(shell nproc)

# Debian packages the build and the tests use.
PACKAGES := g++ make cmake ninja-build googletest libacl1-dev e2fsprogs \
            g++-multilib libacl1-dev:i386
BENCH_PACKAGES := hyperfine valgrind jq gcc-multilib libc6-dbg:i386
FUZZ_PACKAGES := clang libclang-rt-14-dev

CMAKE := cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps native i386 asan check install bench fuzz clean

all: native i386

deps:
	@tools/ensure-packages $(PACKAGES)

build/build.ninja: | deps
	$(CMAKE) -S . -B build
build-i386/build.ninja: | deps
	$(CMAKE) -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
build-asan/build.ninja: | deps
	$(CMAKE) -S . -B build-asan -DSANITIZE=ON

native: deps build/build.ninja
	ninja -C build
i386: deps build-i386/build.ninja
	ninja -C build-i386
asan: deps build-asan/build.ninja
	ninja -C build-asan

# Every variant's tests run even when an earlier one fails; the result is
# the worst of the three.
check: all asan
	@status=0; \
	for dir in build build-i386 build-asan; do \
	  echo "== tests of $$dir"; \
	  (cd $$dir && ctest --output-on-failure -j $(JOBS)) || status=1; \
	done; \
	exit $$status

install: native
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

bench: all
	@tools/ensure-packages $(BENCH_PACKAGES)
	bench/run

# The fuzz targets (fuzz/run), built with clang into build-fuzz/; not part
# of `make check`. FUZZ_SECONDS sets the time per target.
fuzz: deps
	@tools/ensure-packages $(FUZZ_PACKAGES)
	fuzz/run

clean:
	rm -rf build build-i386 build-asan build-fuzz
