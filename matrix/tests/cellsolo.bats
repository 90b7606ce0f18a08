#!/usr/bin/env bats
# cellsolo: the same 33 lines every time, whatever the arguments.

load ../../tests/lib/common

setup() {
	enter_workdir
	expected=$BATS_TEST_DIRNAME/cellsolo.expected
}

@test "cellsolo prints the operands and the product, byte for byte" {
	for args in "" "-x" "one two three"; do
		# shellcheck disable=SC2086
		"$BIN/cellsolo" $args </dev/null >out 2>err
		status=$?
		[ "$status" -eq 0 ] || { echo "args '$args': status $status"; return 1; }
		same_bytes "$expected" out
		[ ! -s err ] || { echo "args '$args': stderr:"; cat err; return 1; }
	done
	assert_equal "$(ls)" "$(printf 'err\nout')"
}
