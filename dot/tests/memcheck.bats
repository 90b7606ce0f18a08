#!/usr/bin/env bats
# The dot-product programs under valgrind: no memory error, both vectors
# released exactly once.  valgrind cannot run a program built with a
# sanitizer.
# bats file_tags=no-sanitizer

load ../../tests/lib/common

setup() {
	enter_workdir
	printf 'Sum =  100.000000 \n' >expected
}

@test "sumguard and sumsolo are clean under memcheck" {
	for program in sumguard sumsolo; do
		memcheck "$program"
		[ "$status" -eq 0 ] || { echo "$program: status $status"; return 1; }
		same_bytes expected out || { echo "$program"; return 1; }
		assert_equal "$(cat err)" ""
	done
}
