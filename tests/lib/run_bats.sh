#!/usr/bin/env bash
# How ctest runs a bats file: the TAP stream passed through, bats's own
# status kept, and what the skips mean checked, so that no test skips
# without ctest saying so.
#   run_bats.sh every BATS ARG...   every test must run: a skip fails
#   run_bats.sh skipped BATS ARG... tests that cannot run in this build:
#                                   all must skip (status 77, which ctest
#                                   reports as skipped) or all run
#   run_bats.sh any BATS ARG...     skips allowed, as bats counts them
# A run of no test at all fails in every mode.
set -u
mode=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/run_bats.XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT

"$@" --formatter tap | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"

tests=$(grep -Ec '^(not )?ok [0-9]+ ' "$log")
skips=$(grep -Ec '^ok [0-9]+ .* # skip' "$log")
if [ "$tests" -eq 0 ]; then
	echo "run_bats: no test ran"
	exit 1
fi
case $mode in
every)
	if [ "$skips" -ne 0 ]; then
		echo "run_bats: $skips of $tests tests skipped, in a run where every test must run:"
		grep -E '^ok [0-9]+ .* # skip' "$log"
		exit 1
	fi ;;
skipped)
	if [ "$skips" -eq "$tests" ]; then
		echo "run_bats: all $tests tests skipped in this build, each for the reason above"
		exit 77
	fi
	if [ "$skips" -ne 0 ]; then
		echo "run_bats: $skips of $tests tests skipped; all or none must"
		exit 1
	fi ;;
any) ;;
*)
	echo "run_bats: unknown mode $mode"
	exit 2 ;;
esac
exit 0
