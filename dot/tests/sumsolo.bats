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
	[ "$status" -eq 0 ]
	! grep -q pthread <<<"$output"
}
