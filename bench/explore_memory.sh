#!/usr/bin/env bash
# The cost of one run explored by threadline --explore at memory
# granularity (each access of a program built with -fsanitize=thread a
# choice point, threadline's own runtime in place of ThreadSanitizer's)
# against one untraced run of the same instrumented program, with
# ThreadSanitizer's real runtime, measured side by side in one go.
#
# An explored run is the whole exploration's wall time (the program
# started once, every run forked from it, the first run repeated, the
# report) divided by the runs it explored; an untraced run is the
# program started and ended by the shell.  Figures are medians of RUNS
# samples (default 5).
#
#   bench/explore_memory.sh [BIN]
#
# BIN is the folder of the built programs (build/bin by default).
set -euo pipefail

cd "$(dirname "$0")/.."
bin=${1:-build/bin}
runs=${RUNS:-5}
batch=20		# untraced runs in one timed sample

for tool in python3 sort awk; do
	command -v "$tool" >/dev/null || { echo "bench/explore_memory.sh: $tool is not installed" >&2; exit 1; }
done
for program in threadline instrumented/counter instrumented/sumguard examples/sumrace; do
	[ -x "$bin/$program" ] || {
		echo "bench/explore_memory.sh: $bin/$program: not built (cmake --build build)" >&2
		exit 1
	}
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ns per untraced run, ThreadSanitizer's runtime and all
untraced() {
	local start end i
	start=$(now)
	for i in $(seq 1 "$batch"); do
		"$@" >/dev/null 2>&1 || true	# a race found ends it with 66
	done
	end=$(now)
	echo $(((end - start) / batch))
}

# ns per explored run
explored() {
	local start end executions
	start=$(now)
	"$bin/threadline" --explore --report "$work/report.json" "$@" 2>"$work/err" >/dev/null || true
	end=$(now)
	executions=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["executions"])' \
	    "$work/report.json")
	echo $(((end - start) / executions)) "$executions"
}

printf "%-22s %6s %14s %14s %7s\n" program runs "explored run" "untraced run" ratio
for case in "instrumented/counter" "instrumented/sumguard" "examples/sumrace --budget 100000"; do
	read -r program options <<<"$case"
	: >"$work/explored"
	: >"$work/untraced"
	for _ in $(seq 1 "$runs"); do
		# shellcheck disable=SC2086
		explored $options "$bin/$program" >>"$work/explored"
		untraced "$bin/$program" >>"$work/untraced"
	done
	one=$(awk '{ print $1 }' "$work/explored" | median)
	count=$(awk '{ print $2 }' "$work/explored" | median)
	plain=$(median <"$work/untraced")
	awk -v name="$(basename "$program")" -v count="$count" -v one="$one" -v plain="$plain" \
	    'BEGIN { printf "%-22s %6d %11.2f ms %11.2f ms %7.2f\n", name, count, one / 1e6,
	        plain / 1e6, one / plain }'
done
