#!/usr/bin/env bats
# sumguard: four workers may take the lock in any order, but the one line
# is always the same and nothing comes before it.

load ../../tests/lib/common
load sum_line

setup() {
	enter_workdir
}

# check_run LABEL [COMMAND PREFIX...]: one run, checked whole.
check_run() {
	local label=$1
	shift
	expect_sum_line "$label" "$@" "$BIN/sumguard"
}

@test "sumguard prints the one line in many runs, also pinned to one CPU" {
	repeat_check 100 40 check_run
}

@test "sumguard ignores its arguments" {
	for args in "-x" "one two three" "4"; do
		# shellcheck disable=SC2086
		expect_sum_line "args '$args'" "$BIN/sumguard" $args
	done
	[ "$(ls)" = "$(printf 'err\nexpected\nout')" ]
}

# bats test_tags=no-sanitizer
@test "sumguard stops at the first thread it cannot create" {
	skip_if_sanitized "an address-space limit that starves thread stacks starves the sanitizer's runtime first"
	# Room for the program and one or two 8 MB thread stacks, not four.
	run --separate-stderr bash -c 'ulimit -s 8192; ulimit -v 20000; exec "$BIN/sumguard"'
	[ "$status" -eq 1 ] || { echo "status $status, stderr '$stderr'"; return 1; }
	[[ "$stderr" =~ ^sumguard:\ cannot\ create\ thread\ ([0-9]):\ Resource\ temporarily\ unavailable$ ]] ||
		{ echo "stderr '$stderr'"; return 1; }
	[ "${BASH_REMATCH[1]}" -lt 4 ] || { echo "thread ${BASH_REMATCH[1]}"; return 1; }
	assert_output ""
}

# bats test_tags=no-sanitizer
@test "sumguard reports each call that fails, status 1: a table of failures" {
	# failed call (see run_failing) | standard output | standard error (a pattern)
	while IFS='|' read -r failure stdout message; do
		run_failing "$failure" "$BIN/sumguard"
		label="$failure"
		[ "$status" -eq 1 ] || { echo "$label: status $status"; cat err; return 1; }
		[[ "$(cat err)" =~ ^$message$ ]] || { echo "$label: stderr:"; cat err; return 1; }
		printf '%b' "$stdout" >expected
		same_bytes expected out || { echo "$label"; return 1; }
	done <<-'CASES'
	malloc 800 1||sumguard: cannot allocate the vectors: Cannot allocate memory
	malloc 800 2||sumguard: cannot allocate the vectors: Cannot allocate memory
	pthread_mutex_init 1 12||sumguard: cannot initialise the mutex: Cannot allocate memory
	pthread_attr_init 1 12||sumguard: cannot initialise the thread attributes: Cannot allocate memory
	pthread_attr_setdetachstate 1 22||sumguard: cannot make the threads joinable: Invalid argument
	pthread_create 1 11||sumguard: cannot create thread 0: Resource temporarily unavailable
	pthread_create 4 11||sumguard: cannot create thread 3: Resource temporarily unavailable
	pthread_attr_destroy 1 22||sumguard: cannot destroy the thread attributes: Invalid argument
	pthread_mutex_lock 1 22||sumguard: cannot lock the sum in thread [0-3]: Invalid argument
	pthread_mutex_lock 4 35||sumguard: cannot lock the sum in thread [0-3]: Resource deadlock avoided
	pthread_mutex_unlock 2 1||sumguard: cannot unlock the sum in thread [0-3]: Operation not permitted
	pthread_join 1 3||sumguard: cannot join thread 0: No such process
	pthread_join 4 35||sumguard: cannot join thread 3: Resource deadlock avoided
	pthread_mutex_destroy 1 16|Sum =  100.000000 \n|sumguard: cannot destroy the mutex: Device or resource busy
	CASES
}
