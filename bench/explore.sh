#!/usr/bin/env bash
# The cost of one run explored by threadline --explore against one
# untraced run of the same program, measured side by side in one go.
# An explored run is what threadline reports as the time of one run
# forked from the program stopped at its first call, to its end; the
# whole exploration's wall time (the start of the program once, every
# run, the repeat of the first run that checks the program is decided by
# its schedule, the report) divided by the runs is given beside it.  An
# untraced run is the program started and ended by the shell.
# Figures are medians of RUNS samples (default 5).
#
#   bench/explore.sh [BIN]
#
# BIN is the folder of the built programs (build/bin by default).
set -euo pipefail

# BIN as the caller named it (as given if it is no folder), then the repository's root.
bin=${1:-$(dirname "$0")/../build/bin}
bin=$(cd "$bin" 2>/dev/null && pwd || echo "$bin")
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
batch=50		# untraced runs in one timed sample

for tool in python3 sort awk; do
	command -v "$tool" >/dev/null || { echo "bench/explore.sh: $tool is not installed" >&2; exit 1; }
done
for program in threadline sumguard explorekinds; do
	[ -x "$bin/$program" ] || {
		echo "bench/explore.sh: $bin/$program: not built (cmake --build build)" >&2
		exit 1
	}
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ns per untraced run
untraced() {
	local start end i
	start=$(now)
	for i in $(seq 1 "$batch"); do
		"$@" >/dev/null 2>&1 || true
	done
	end=$(now)
	echo $(((end - start) / batch))
}

# ns per explored run, then ns per run of the whole exploration
explored() {
	local start end executions one
	start=$(now)
	"$bin/threadline" --explore --report "$work/report.json" "$@" 2>"$work/err" || true
	end=$(now)
	executions=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["executions"])' \
	    "$work/report.json")
	one=$(sed -n 's/.*(\([0-9.]*\) ms a run).*/\1/p' "$work/err")
	awk -v one="$one" -v all=$(((end - start) / (executions + 1))) \
	    'BEGIN { printf "%d %d\n", one * 1000000, all }'
}

printf '%-30s %12s %12s %7s %14s %7s\n' program "untraced us" "explored us" ratio \
    "whole/run us" ratio
cases=("sumguard" "explorekinds twoprint")
# At memory granularity: the unguarded total, built with ThreadSanitizer's
# instrumentation (its untraced run with ThreadSanitizer's own runtime).
[ -x "$bin/examples/instrumented/racysum" ] && cases+=("examples/instrumented/racysum")
# ... the counter two threads add to, and sumguard with its mutex.
for instrumented in instrumented/counter instrumented/sumguard; do
	[ -x "$bin/$instrumented" ] && cases+=("$instrumented")
done
for case in "${cases[@]}"; do
	# shellcheck disable=SC2086
	set -- $case
	: >"$work/plain"
	: >"$work/explore"
	for sample in $(seq 1 "$runs"); do
		untraced "$bin/$1" "${@:2}" >>"$work/plain"
		explored "$bin/$1" "${@:2}" >>"$work/explore"
	done
	plain=$(median <"$work/plain")
	explore=$(awk '{ print $1 }' "$work/explore" | median)
	whole=$(awk '{ print $2 }' "$work/explore" | median)
	awk -v name="$case" -v p="$plain" -v e="$explore" -v w="$whole" \
	    'BEGIN { printf "%-30s %12.1f %12.1f %7.2f %14.1f %7.2f\n", name, p / 1000, e / 1000, e / p, w / 1000, w / p }'
done
