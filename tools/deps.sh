#!/bin/sh
# The Debian packages that the build, the tests and CI need, written
# once.  Run first by README.md's commands and by .ci/run.  When a package
# is missing: as root, it is installed (apt-get update first, nothing
# asked); as anyone else, the one apt-get line to run is printed and the
# status is 1.  With everything there it prints nothing.
# Usage: tools/deps.sh
set -eu

# cmake, make and ninja-build: the build (make for CMake's default
# generator, Ninja for the presets' own builds if asked for);
# g++ and clang with libclang-rt-14-dev: both compilers, and clang's
# sanitizer and libFuzzer runtimes; libgtest-dev, libgmock-dev, bats:
# the unit and command-line tests, with bats-support and bats-assert for
# their assertions; valgrind: memcheck; util-linux:
# taskset and setpriv; libxml2-utils: xmllint for threadline's pictures;
# man-db and groff-base: the manual-page check; dpkg-dev and file: the
# Debian package and the dependencies computed from its programs;
# lintian: the check of that package; python3: the check of threadline's
# trace events; time: /usr/bin/time, for the benchmark that CI runs;
# pkg-config, libdw-dev and libelf-dev: elfutils, for threadline's
# reading of a program's file and of its debugging information, and the
# names of its threads' start routines; nlohmann-json3-dev: threadline's
# saved runs.
packages="cmake make ninja-build g++ clang libclang-rt-14-dev
libgtest-dev libgmock-dev bats bats-support bats-assert valgrind
util-linux libxml2-utils man-db groff-base dpkg-dev file lintian python3
time pkg-config libdw-dev libelf-dev nlohmann-json3-dev"

if ! command -v dpkg-query >/dev/null 2>&1; then
	# shellcheck disable=SC2086
	echo "deps.sh: dpkg-query not found: this script knows Debian's packages only; install the equivalent of:" $packages >&2
	exit 1
fi

missing=
for package in $packages; do
	dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null |
	    grep -qx 'install ok installed' ||
		missing="$missing $package"
done
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
	echo "deps.sh: missing packages; install them as root with:" >&2
	echo "apt-get install -y --no-install-recommends$missing" >&2
	exit 1
fi
echo "deps.sh: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing </dev/null
