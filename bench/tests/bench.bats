#!/usr/bin/env bats
# The baselines of bench/run.sh do the same work as the programs they
# are set against: each plain C program prints its program's bytes, and
# the floor and the plain markboard write markboard's table.  And the
# script itself runs, and fails when a timed command fails.

load ../../tests/lib/common
load ../../matrix/tests/cellteam_check

PLAIN=$BIN/../bench/plain
RUN_SH=$BATS_TEST_DIRNAME/../run.sh

setup() {
	enter_workdir
}

# same_run PROGRAM: the program and its plain one, both with no input:
# the same status, the same standard output, nothing on standard error.
same_run() {
	local program=$1 status plain_status
	"$BIN/$program" </dev/null >out 2>err && status=0 || status=$?
	"$PLAIN/$program" </dev/null >plain.out 2>plain.err &&
	    plain_status=0 || plain_status=$?
	[ "$status" -eq 0 ] && [ "$plain_status" -eq 0 ] ||
		{ echo "$program: status $status, plain $plain_status"; return 1; }
	[ ! -s err ] && [ ! -s plain.err ] ||
		{ echo "$program: standard error:"; cat err plain.err; return 1; }
	same_bytes out plain.out || { echo "$program"; return 1; }
}

@test "the plain cellsolo, sumsolo and sumguard print their programs' bytes" {
	local program
	for program in cellsolo sumsolo sumguard; do
		same_run "$program" || return 1
	done
}

# check_plain_cellteam LABEL [COMMAND PREFIX...]: one run of the plain
# cellteam, held to every rule that cellteam's own runs keep.
check_plain_cellteam() {
	local label=$1
	shift
	"$@" "$PLAIN/cellteam" </dev/null >out 2>err ||
		{ echo "$label: status $?"; return 1; }
	[ ! -s err ] || { echo "$label: stderr:"; cat err; return 1; }
	check_cellteam_output out || { echo "$label"; return 1; }
}

@test "the plain cellteam prints cellteam's lines, in an order cellteam may print them" {
	write_cellteam_expected
	repeat_check 10 5 check_plain_cellteam
}

@test "the plain numroll prints numroll's messages and writes the same list" {
	local tries start within=0
	# The lists are the same only when both are seeded in the same second.
	for tries in 1 2 3 4 5; do
		start=$(date +%s)
		echo 500 | "$BIN/numroll" list >out 2>err || return 1
		echo 500 | "$PLAIN/numroll" plain.list >plain.out 2>plain.err ||
		    return 1
		if [ "$(date +%s)" = "$start" ]; then
			within=1
			break
		fi
	done
	[ "$within" = 1 ] || { echo "no two runs within one second"; return 1; }
	[ ! -s err ] && [ ! -s plain.err ] || { cat err plain.err; return 1; }
	sed 's/ plain\.list$/ list/' plain.out >plain.renamed
	same_bytes out plain.renamed || return 1
	same_bytes list plain.list || return 1
	[ "$(wc -l <list)" -eq 500 ] || return 1

	"$BIN/numroll" >out </dev/null && status=0 || status=$?
	"$PLAIN/numroll" >plain.out </dev/null && plain_status=0 ||
	    plain_status=$?
	same_bytes out plain.out || return 1
	[ "$status" -eq "$plain_status" ] ||
		{ echo "usage: status $status, plain $plain_status"; return 1; }
}

# The lists of the table tests: two of 10000 random values, one short
# with both ends of the range, one of 10001 lines whose last value is in
# no other line, and an empty one.
write_lists() {
	awk 'BEGIN {
		srand(7)
		for (k = 0; k < 10000; k++) {
			print int(rand() * 10000) >"random1"
			print int(rand() * 10000) >"random2"
			print (k < 10000 - 1 ? k % 5000 : 7777) >"long"
		}
		print 6000 >"long"
		print "0\n9999\n42\n42\n7" >"short"
	}'
	: >empty
	LISTS=(random1 short long empty random2)
}

@test "the two floors and the plain markboard write markboard's table, byte for byte" {
	write_lists
	"$BIN/markboard" "${LISTS[@]}" >markboard.out 2>markboard.err ||
		{ echo "markboard: status $?"; cat markboard.err; return 1; }
	mv out.txt markboard.txt
	[ "$(wc -c <markboard.txt)" -eq $((10000 * (5 * 5 + 9))) ] || return 1
	grep -q '^ 6000:  ' markboard.txt || return 1

	# Both floors, on these lists and on 21 (two whole bytes of 8 lists' marks, and 5 more).
	local floor many=("${LISTS[@]}" "${LISTS[@]}" "${LISTS[@]}" "${LISTS[@]}" random1)
	"$BIN/markboard" "${many[@]}" >/dev/null 2>&1 || return 1
	mv out.txt many.txt
	for floor in markboard_floor markboard_floor_helped; do
		"$BIN/$floor" "${LISTS[@]}" >floor.out 2>floor.err ||
			{ echo "$floor: status $?"; cat floor.err; return 1; }
		[ ! -s floor.out ] && [ ! -s floor.err ] || return 1
		same_bytes markboard.txt out.txt || return 1
		# An old table larger than the new one, emptied first.
		head -c 3000000 /dev/zero >out.txt
		"$BIN/$floor" "${LISTS[@]}" || return 1
		same_bytes markboard.txt out.txt || return 1
		"$BIN/$floor" "${many[@]}" || return 1
		same_bytes many.txt out.txt || { echo "$floor: 21 lists"; return 1; }
	done

	head -c 3000000 /dev/zero >out.txt
	"$PLAIN/markboard" "${LISTS[@]}" >plain.out 2>plain.err ||
		{ echo "plain: status $?"; cat plain.err; return 1; }
	[ ! -s plain.err ] || return 1
	same_bytes markboard.txt out.txt || return 1
	LC_ALL=C sort markboard.out >markboard.sorted
	LC_ALL=C sort plain.out >plain.sorted
	same_bytes markboard.sorted plain.sorted || return 1
}

@test "the floor stops at a list it cannot take rather than write a wrong table" {
	printf '1\n12345\n2\n' >five_digits
	printf '1\n2\n' >good
	run "$BIN/markboard_floor" good five_digits
	[ "$status" -eq 1 ] || { echo "status $status"; return 1; }
	[[ "$output" == *"five_digits: not a list of values 0 to 9999, one a line"* ]] ||
		{ echo "$output"; return 1; }
}

@test "bench/run.sh --quick times every program against its baseline" {
	bash "$RUN_SH" --quick "$BIN" >out 2>err ||
		{ echo "status $?"; cat out err; return 1; }
	[ ! -s err ] || { cat err; return 1; }
	local cpus program lists
	for cpus in all $([ "$(nproc)" -le 2 ] || echo '[0-9]+,[0-9]+'); do
		for lists in 2 64; do
			grep -Eq "^$cpus +$lists +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ " out ||
				{ echo "no markboard row for $lists lists on $cpus"; cat out; return 1; }
		done
		for program in cellteam cellsolo sumguard sumsolo numroll; do
			grep -Eq "^$cpus +$program +[0-9.]+ +[0-9.]+ +[0-9.]+ " out ||
				{ echo "no row for $program on $cpus"; cat out; return 1; }
		done
	done
}

@test "bench/run.sh fails when a timed command fails" {
	mkdir -p fake/bin fake/bench
	ln -s "$(cd "$PLAIN" && pwd)" fake/bench/plain
	for program in "$BIN"/*; do
		ln -s "$program" fake/bin/
	done
	rm fake/bin/sumsolo
	printf '#!/bin/sh\nexit 3\n' >fake/bin/sumsolo
	chmod +x fake/bin/sumsolo
	run bash "$RUN_SH" --quick fake/bin
	[ "$status" -ne 0 ] || { echo "status 0:"; echo "$output"; return 1; }
	[[ "$output" == *"sumsolo: exit status 3"* ]] || { echo "$output"; return 1; }
}
