#!/usr/bin/env bats
# The matrix programs under valgrind: no memory error, no lost record.
# valgrind cannot run a program built with a sanitizer.
# bats file_tags=no-sanitizer

load ../../tests/lib/common

setup() {
	enter_workdir
}

@test "cellsolo is clean under memcheck" {
	memcheck cellsolo
	assert_equal "$status" 0
	same_bytes "$BATS_TEST_DIRNAME/cellsolo.expected" out
}

@test "cellteam is clean under memcheck, every record released once" {
	memcheck cellteam
	assert_equal "$status" 0
	awk -f "$BATS_TEST_DIRNAME/cellteam_order.awk" out
	assert_equal "$(cat err)" ""
}
