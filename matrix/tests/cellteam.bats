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

# ORDER_RUNS and PINNED_RUNS raise the counts for the stress run.
@test "cellteam keeps every order rule in many runs" {
	for run in $(seq 1 "${ORDER_RUNS:-60}"); do
		check_run "run $run"
	done
}

@test "cellteam keeps every order rule in many runs on one CPU" {
	for run in $(seq 1 "${PINNED_RUNS:-30}"); do
		check_run "pinned run $run" taskset -c 0
	done
}

@test "cellteam ignores its arguments" {
	"$BIN/cellteam" a b c >out 2>err
	[ ! -s err ]
	check_cellteam_output out
}

@test "cellteam dies of SIGPIPE like any Unix filter" {
	run bash -c '"$BIN/cellteam" 2>err | head -n 1; echo "${PIPESTATUS[0]}"'
	[ "${lines[0]}" = "MATRIX MAIN THREAD: The A array is ;" ]
	[ "${lines[1]}" -eq $((128 + 13)) ]
	[ ! -s err ]
}

@test "cellteam stops at the first thread it cannot create" {
	skip_if_sanitized
	# 60 MB of address space holds a few 8 MB thread stacks, never 100.
	run --separate-stderr bash -c 'ulimit -s 8192; ulimit -v 60000; exec "$BIN/cellteam"'
	[ "$status" -eq 1 ]
	[[ "$stderr" =~ ^cellteam:\ cannot\ create\ thread\ ([0-9]+):\ Resource\ temporarily\ unavailable$ ]]
	failed=${BASH_REMATCH[1]}
	[ "$failed" -gt 0 ] && [ "$failed" -lt 100 ]
	# Creation lines for the threads made before it, and none after.
	printf '%s\n' "${lines[@]}" | grep -c 'thread [0-9]* created$' >count
	[ "$(cat count)" -eq "$failed" ]
	! printf '%s\n' "${lines[@]}" | grep -q -e "thread $failed created" -e "has joined"
}
