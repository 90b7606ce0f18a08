#!/usr/bin/env bats
# cellteam: fixed head and tail, the 400 thread lines between them as an
# exact set whose order obeys the rules that hold in every run.

load ../../tests/lib/common
load cellteam_check

setup() {
	enter_workdir
	write_cellteam_expected
}

# check_run LABEL [COMMAND PREFIX...]: one run, every rule checked.
check_run() {
	local label=$1
	shift
	"$@" "$BIN/cellteam" </dev/null >out 2>err
	local status=$?
	[ "$status" -eq 0 ] || { echo "$label: status $status"; return 1; }
	[ ! -s err ] || { echo "$label: stderr:"; cat err; return 1; }
	check_cellteam_output out || { echo "$label"; return 1; }
}

@test "cellteam keeps every order rule in many runs, also pinned to one CPU" {
	repeat_check 60 30 check_run
}

@test "cellteam ignores its arguments" {
	"$BIN/cellteam" a b c </dev/null >out 2>err || { echo "status $?"; cat err; return 1; }
	assert_equal "$(cat err)" ""
	check_cellteam_output out
}

@test "cellteam dies of SIGPIPE like any Unix filter" {
	run bash -c '"$BIN/cellteam" 2>err | head -n 1; echo "${PIPESTATUS[0]}"'
	assert_equal "${lines[0]}" "MATRIX MAIN THREAD: The A array is ;"
	assert_equal "${lines[1]}" $((128 + 13))
	assert_equal "$(cat err)" ""
}

# bats test_tags=no-sanitizer
@test "cellteam stops at the first thread it cannot create" {
	skip_if_sanitized "an address-space limit that starves thread stacks starves the sanitizer's runtime first"
	# 60 MB of address space holds a few 8 MB thread stacks, never 100.
	run --separate-stderr bash -c 'ulimit -s 8192; ulimit -v 60000; exec "$BIN/cellteam"'
	assert_equal "$status" 1
	[[ "$stderr" =~ ^cellteam:\ cannot\ create\ thread\ ([0-9]+):\ Resource\ temporarily\ unavailable$ ]]
	failed=${BASH_REMATCH[1]}
	[ "$failed" -gt 0 ]
	[ "$failed" -lt 100 ]
	# Creation lines for the threads made before it, and none after.
	assert_equal "$(printf '%s\n' "${lines[@]}" | grep -c 'thread [0-9]* created$')" "$failed"
	refute_output --regexp "thread $failed created|has joined"
}

# bats test_tags=no-sanitizer
@test "cellteam reports each call that fails, status 1: a table of failures" {
	# failed call (see run_failing) | operands printed | creation lines | join lines | standard error
	while IFS='|' read -r failure operands created joined message; do
		run_failing "$failure" "$BIN/cellteam"
		label="$failure"
		[ "$status" -eq 1 ] || { echo "$label: status $status"; cat err; return 1; }
		[ "$(cat err)" = "$message" ] || { echo "$label: stderr:"; cat err; return 1; }
		if [ "$operands" = yes ]; then
			head -n 22 out >head.out
			same_bytes "$BATS_TEST_DIRNAME/cellteam.head" head.out || { echo "$label"; return 1; }
		else
			[ ! -s out ] || { echo "$label: stdout:"; cat out; return 1; }
		fi
		# The lines of main, in order: exactly those before the failure.
		{
			[ "$created" -eq 0 ] || seq -f 'MATRIX MAIN THREAD: thread %g created' 0 $((created - 1))
			[ "$joined" -eq 0 ] || seq -f 'MATRIX MAIN THREAD: child %g has joined' 0 $((joined - 1))
		} >main.expected
		grep -e ' created$' -e ' has joined$' -e 'resulting matrix' out >main.out || true
		same_bytes main.expected main.out || { echo "$label"; return 1; }
	done <<-'CASES'
	malloc 800 1|no|0|0|cellteam: cannot allocate the thread handles: Cannot allocate memory
	malloc 16 1|yes|0|0|cellteam: cannot allocate the thread records: Cannot allocate memory
	malloc 16 43|yes|42|0|cellteam: cannot allocate the thread records: Cannot allocate memory
	pthread_create 1 11|yes|0|0|cellteam: cannot create thread 0: Resource temporarily unavailable
	pthread_create 100 11|yes|99|0|cellteam: cannot create thread 99: Resource temporarily unavailable
	pthread_join 1 3|yes|100|0|cellteam: cannot join thread 0: No such process
	pthread_join 100 35|yes|100|99|cellteam: cannot join thread 99: Resource deadlock avoided
	CASES
}
