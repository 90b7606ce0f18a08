#!/usr/bin/env bats
# The number-list tools under valgrind, on their main path and on hostile
# lists: no memory error, no use of an uninitialised value.
# bats file_tags=no-sanitizer

load ../../tests/lib/common

setup() {
	enter_workdir
}

@test "numroll is clean under memcheck" {
	for answer in 10000 0 abc ""; do
		printf '%s\n' "$answer" >answer
		memcheck numroll list <answer
		[ "$status" -eq 0 ] || [ "$status" -eq 1 ]
	done
	memcheck numroll
	[ "$status" -eq 1 ]
}

@test "markboard is clean under memcheck on ordinary and hostile lists" {
	seq 0 2 9999 >even
	seq 0 3 9999 >thirds
	: >empty
	printf '1234\r\n\n+42\n 42\nabc\n123456789\n-5\n99999\n77' >hostile
	{ seq 0 10010; } >too_long
	head -c 30000 /dev/urandom >noise
	printf '12\0003\n\0\0\0\n' >nul_bytes
	memcheck markboard even thirds empty hostile too_long noise nul_bytes
	[ "$status" -eq 0 ] || { echo "status $status"; cat err; return 1; }
	[ "$(wc -c <out.txt)" -eq $((10000 * (5 * 7 + 9))) ]
	# The refusals and failures, too.
	memcheck markboard even
	[ "$status" -eq 255 ]
	memcheck markboard even missing
	[ "$status" -eq 255 ]
	memcheck markboard even out.txt
	[ "$status" -eq 255 ]
}
