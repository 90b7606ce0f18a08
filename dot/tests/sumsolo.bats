#!/usr/bin/env bats
# sumsolo: one line, the same as sumguard's, whatever the arguments.

load ../../tests/lib/common
load sum_line

setup() {
	enter_workdir
}

@test "sumsolo prints the one line, byte for byte" {
	for args in "" "-x" "one two three"; do
		# shellcheck disable=SC2086
		expect_sum_line "args '$args'" "$BIN/sumsolo" $args
	done
	[ "$(ls)" = "$(printf 'err\nexpected\nout')" ]
}

@test "sumsolo makes no thread call" {
	run nm --dynamic --undefined-only "$BIN/sumsolo"
	assert_success
	refute_output --partial pthread
}

# bats test_tags=no-sanitizer
@test "sumsolo reports a vector it cannot allocate, status 1, nothing on standard output" {
	for nth in 1 2; do
		run_failing "malloc 800 $nth" "$BIN/sumsolo"
		[ "$status" -eq 1 ] || { echo "vector $nth: status $status"; return 1; }
		[ "$(cat err)" = "sumsolo: cannot allocate the vectors: Cannot allocate memory" ] ||
			{ echo "vector $nth: stderr:"; cat err; return 1; }
		[ ! -s out ] || { echo "vector $nth: stdout:"; cat out; return 1; }
	done
}
