# SPDX-License-Identifier: MIT
# The user's entry points: `make` builds every program for the native
# architecture (build/) and for i386 (build-i386/); `make check` also builds
# the sanitizer variant (build-asan/) and runs every test in all three;
# `make check-native` builds and tests the native build alone. `make
# install` puts the programs, manual pages and documents in place; `make
# dist` writes the release tarball.

# Where `make install` puts things, below $(DESTDIR) when that is set.
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
SBINDIR ?= $(PREFIX)/sbin
MANDIR ?= $(PREFIX)/share/man
DOCDIR ?= $(PREFIX)/share/doc/fernbrook
DESTDIR ?=

# The parallel jobs of the compile step and of the tests: JOBS=N, else a
# package build's DEB_BUILD_OPTIONS=parallel=N, else one for each core.
ifeq ($(origin JOBS),undefined)
JOBS := $(or $(patsubst parallel=%,%,$(filter parallel=%,$(DEB_BUILD_OPTIONS))),$(shell nproc))
endif
# V=1 shows each command that the build runs, for a reader of the build log.
NINJA = ninja -j $(JOBS)$(if $(filter 1,$(V)), -v)

# Configure options for every build (CMAKE_ARGS='-DSTATIC_PROGRAMS=OFF'),
# and a packager's flags, which come after the build's own.
export CMAKE_ARGS CPPFLAGS CFLAGS CXXFLAGS LDFLAGS
# DEPS=no: a missing package is named and nothing is installed, as in a
# package build (tools/ensure-packages).
export DEPS

# The Debian packages that each build and its tests use: a target asks for
# those of the builds it makes, and the native build for nothing of i386.
NATIVE_PACKAGES := g++ make cmake ninja-build googletest libacl1-dev e2fsprogs
I386_PACKAGES := $(NATIVE_PACKAGES) g++-multilib libacl1-dev:i386
# Tests that need these skip where they are missing: `make check` installs
# them as root and names them otherwise.
CHECK_PACKAGES := debhelper fakeroot libfakeroot:i386 man-db blhc
BENCH_PACKAGES := hyperfine valgrind jq gcc-multilib libc6-dbg:i386
FUZZ_PACKAGES := clang libclang-rt-14-dev
DIST_PACKAGES := git cmake

BUILDS := build build-i386 build-asan

.PHONY: all deps-native deps-i386 native i386 asan check check-native \
        install install-strip uninstall dist bench fuzz clean distclean

all: native i386

deps-native:
	@tools/ensure-packages $(NATIVE_PACKAGES)
deps-i386:
	@tools/ensure-packages $(I386_PACKAGES)

native: deps-native
	@tools/configure build
	$(NINJA) -C build
i386: deps-i386
	@tools/configure build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
	$(NINJA) -C build-i386
asan: deps-native
	@tools/configure build-asan -DSANITIZE=ON
	$(NINJA) -C build-asan

check: all asan
	@tools/ensure-packages --optional $(CHECK_PACKAGES)
	@tools/check -j $(JOBS) $(BUILDS)
# The native build's tests alone, installing nothing: a missing build
# dependency is named, and the tests that need a missing package skip.
check-native: export DEPS = no
check-native: native
	@tools/check -j $(JOBS) build

# The install settings of build/ are set anew for each install, from the
# variables above; they change nothing that is built. A directory below
# PREFIX is given relative to it, as CMake keeps it by default, so that
# `cmake --install build --prefix DIR` still moves it along.
below_prefix = $(patsubst $(PREFIX)/%,%,$(1))
INSTALL_SETTINGS = -DCMAKE_INSTALL_PREFIX="$(PREFIX)" \
  -DCMAKE_INSTALL_BINDIR="$(call below_prefix,$(BINDIR))" \
  -DCMAKE_INSTALL_SBINDIR="$(call below_prefix,$(SBINDIR))" \
  -DCMAKE_INSTALL_MANDIR="$(call below_prefix,$(MANDIR))" \
  -DCMAKE_INSTALL_DOCDIR="$(call below_prefix,$(DOCDIR))"

install: native
	@cmake $(INSTALL_SETTINGS) build >/dev/null
	DESTDIR="$(DESTDIR)" cmake --install build
install-strip: native
	@cmake $(INSTALL_SETTINGS) build >/dev/null
	DESTDIR="$(DESTDIR)" cmake --install build --strip
# Removes what `make install` with the same variables puts in place.
uninstall: native
	@cmake $(INSTALL_SETTINGS) build >/dev/null
	DESTDIR="$(DESTDIR)" cmake -DBUILD_DIR=build -DOWN_DIRS="$(DOCDIR)" \
	  -P cmake/uninstall.cmake

# A tarball of the checked-in tree, fernbrook-VERSION.tar.gz, with its
# .sha256 beside it (tools/dist).
dist:
	@tools/ensure-packages $(DIST_PACKAGES)
	@tools/dist

bench: all
	@tools/ensure-packages $(BENCH_PACKAGES)
	bench/run

# The fuzz targets (fuzz/run), built with clang into build-fuzz/; not part
# of `make check`. FUZZ_SECONDS sets the time per target.
fuzz: deps-native
	@tools/ensure-packages $(FUZZ_PACKAGES)
	fuzz/run

# clean removes what the builds made and keeps their configuration;
# distclean removes every build tree.
clean:
	@for file in $(wildcard $(addsuffix /build.ninja,$(BUILDS) build-fuzz)); do \
	  ninja -C $$(dirname $$file) -t clean; \
	done
distclean:
	rm -rf $(BUILDS) build-fuzz
