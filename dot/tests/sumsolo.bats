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

@test "sumsolo reports a vector it cannot allocate with status 1" {
	skip_if_sanitized
	for nth in 1 2; do
		run --separate-stderr env LD_PRELOAD="$FAILALLOC" \
		    FAIL_ALLOC_SIZE=800 FAIL_ALLOC_NTH=$nth "$BIN/sumsolo"
		[ "$status" -eq 1 ] || { echo "vector $nth: status $status"; return 1; }
		[ "$stderr" = "sumsolo: cannot allocate the vectors: Cannot allocate memory" ] ||
			{ echo "vector $nth: stderr '$stderr'"; return 1; }
		[ -z "$output" ] || { echo "vector $nth: stdout '$output'"; return 1; }
	done
}

@test "sumsolo makes no thread call" {
	run nm --dynamic --undefined-only "$BIN/sumsolo"
	[ "$status" -eq 0 ]
	! grep -q pthread <<<"$output"
}
