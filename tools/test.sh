#!/usr/bin/env bash
# Every test, in one command: what a fresh machine lacks (tools/deps.sh),
# the default build and its tests, the Debian package round trip, the
# same tests built with AddressSanitizer + UndefinedBehaviorSanitizer and
# with ThreadSanitizer, and the fuzz targets replayed on their corpora.
# It fails when a control with a planted fault (tests/sanitizers) did not
# run and pass in the build that has its checker, and lists each test
# that a build cannot run, with its reason.
#
#   tools/test.sh
#
# JOBS (default: the CPUs this process may use, nproc) sets the compile
# and test jobs.  The package round trip installs into the system and
# removes again: it needs root, as deps.sh does; PACKAGE_TEST=0 leaves it
# out, and says so at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
logs=$(mktemp -d "${TMPDIR:-/tmp}/test.XXXXXX")
trap 'rm -rf "$logs"' EXIT
passed=0 skipped=0
timings=()
notes=()

step() {
	echo
	echo "==== $* ===="
	step_start=$SECONDS
}

step_done() {
	timings+=("$(printf '%5d s  %s' $((SECONDS - step_start)) "$1")")
}

# run_ctest LOG CTEST_ARG...: ctest, its output also in LOG; its counts
# added to the totals.  A failure ends the script here.
run_ctest() {
	local log=$1 total not_run
	shift
	ctest "$@" --parallel "$jobs" --no-tests=error --output-on-failure </dev/null |
	    tee "$log" || {
		echo "test.sh: ctest $* failed" >&2
		exit 1
	}
	total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log")
	not_run=$(grep -Ec '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
	passed=$((passed + total - not_run))
	skipped=$((skipped + not_run))
}

# expect_passed LOG NAME...: each named test ran in that ctest run and passed.
expect_passed() {
	local log=$1 name
	shift
	for name in "$@"; do
		grep -Eq "Test +#[0-9]+: $name \.+ +Passed " "$log" || {
			echo "test.sh: the control $name did not run and pass:" >&2
			grep -E "Test +#[0-9]+: $name " "$log" >&2 || echo "  it is not registered in this build" >&2
			exit 1
		}
	done
	echo "ran and passed: $*"
}

# list_skipped BUILD_DIR: each bats test that this build did not run, and
# why, under the ctest entry that holds it: an entry that ctest reports
# as skipped, or one that it counts as passed all the same.
list_skipped() {
	local log=$1/Testing/Temporary/LastTest.log
	[ -f "$log" ] || return 0
	awk '
		/^[0-9]+\/[0-9]+ Test: / { entry = $3; next }
		/^ok [0-9]+ .* # skip/ {
			sub(/^ok [0-9]+ /, "")
			line = "  " entry ": " $0
			if (entry ~ /_unsanitizable$/) reported[++nreported] = line
			else counted[++ncounted] = line
		}
		END {
			if (nreported) print "tests that this build cannot run, reported by ctest as skipped:"
			for (i = 1; i <= nreported; i++) print reported[i]
			if (ncounted) print "tests that skipped in an entry that ctest counts as passed:"
			for (i = 1; i <= ncounted; i++) print counted[i]
		}' "$log"
}

if [ "${PACKAGE_TEST:-1}" != 0 ] && [ "$(id -u)" -ne 0 ]; then
	echo "test.sh: the package round trip installs into the system and needs root;" >&2
	echo "test.sh: run this as root, or with PACKAGE_TEST=0 to leave it out" >&2
	exit 1
fi

step "tools/deps.sh"
tools/deps.sh </dev/null
step_done "tools/deps.sh"

step "the default build and its tests"
cmake --preset default </dev/null
cmake --build --preset default --parallel "$jobs" </dev/null
run_ctest "$logs/default.log" --preset default
expect_passed "$logs/default.log" memcheck_reports_leak
step_done "default: build and ctest"

if [ "${PACKAGE_TEST:-1}" = 0 ]; then
	notes+=("not run: the Debian package round trip (PACKAGE_TEST=0)")
else
	step "the Debian package round trip"
	PACKAGE_TEST=1 run_ctest "$logs/package.log" --test-dir build -R '^package$'
	expect_passed "$logs/package.log" package
	step_done "package round trip"
fi

for preset in asan tsan; do
	step "the tests built with the $preset preset"
	cmake --preset "$preset" </dev/null
	cmake --build --preset "$preset" --parallel "$jobs" </dev/null
	run_ctest "$logs/$preset.log" --preset "$preset"
	case $preset in
	asan) expect_passed "$logs/$preset.log" asan_reports_overread ubsan_reports_overflow ;;
	tsan) expect_passed "$logs/$preset.log" tsan_reports_race ;;
	esac
	list_skipped "build-$preset"
	step_done "$preset: build and ctest"
done

step "the fuzz targets replayed on their corpora"
tools/fuzz.sh --replay </dev/null
step_done "fuzz replay"

echo
echo "==== timings (JOBS=$jobs) ===="
printf '%s\n' "${timings[@]}"
for note in "${notes[@]+"${notes[@]}"}"; do
	echo "$note"
done
echo "test.sh: $passed passed, 0 failed, $skipped skipped"
