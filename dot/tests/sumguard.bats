#!/usr/bin/env bats
# sumguard: four workers may take the lock in any order, but the one line
# is always the same and nothing comes before it.

load ../../tests/lib/common
load sum_line

setup() {
	enter_workdir
}

# check_runs COUNT [COMMAND PREFIX...]: COUNT runs, each checked whole.
check_runs() {
	local count=$1 run
	shift
	for run in $(seq 1 "$count"); do
		expect_sum_line "run $run" "$@" "$BIN/sumguard" || return 1
	done
}

# ORDER_RUNS and PINNED_RUNS raise the counts for the stress run.
@test "sumguard prints the one line in many runs" {
	check_runs "${ORDER_RUNS:-100}"
}

@test "sumguard prints the one line in many runs on one CPU" {
	check_runs "${PINNED_RUNS:-40}" taskset -c 0
}

@test "sumguard ignores its arguments" {
	for args in "-x" "one two three" "4"; do
		# shellcheck disable=SC2086
		expect_sum_line "args '$args'" "$BIN/sumguard" $args
	done
	[ "$(ls)" = "$(printf 'err\nexpected\nout')" ]
}
@test "sumguard stops at the first thread it cannot create" {
	skip_if_sanitized
	# Room for the program and one or two 8 MB thread stacks, not four.
	run --separate-stderr bash -c 'ulimit -s 8192; ulimit -v 20000; exec "$BIN/sumguard"'
	[ "$status" -eq 1 ] || { echo "status $status, stderr '$stderr'"; return 1; }
	[[ "$stderr" =~ ^sumguard:\ cannot\ create\ thread\ ([0-9]):\ Resource\ temporarily\ unavailable$ ]] ||
		{ echo "stderr '$stderr'"; return 1; }
	[ "${BASH_REMATCH[1]}" -lt 4 ]
	[ -z "$output" ]
}

@test "sumguard and sumsolo report a vector they cannot allocate with status 1" {
	skip_if_sanitized
	for program in sumguard sumsolo; do
		for nth in 1 2; do
			run --separate-stderr env LD_PRELOAD="$FAILALLOC" \
			    FAIL_ALLOC_SIZE=800 FAIL_ALLOC_NTH=$nth "$BIN/$program"
			label="$program, vector $nth"
			[ "$status" -eq 1 ] || { echo "$label: status $status"; return 1; }
			[ "$stderr" = "$program: cannot allocate the vectors: Cannot allocate memory" ] ||
				{ echo "$label: stderr '$stderr'"; return 1; }
			[ -z "$output" ] || { echo "$label: stdout '$output'"; return 1; }
		done
	done
}
