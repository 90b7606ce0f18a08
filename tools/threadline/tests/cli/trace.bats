#!/usr/bin/env bats
# --trace, the arrows that locks and barriers draw in the trace events,
# and the summary's word on what threadline cannot see.

load ../../../../tests/lib/common

setup() {
	enter_workdir
	# Under the sanitizers, threadline is sanitized and the programs it
	# traces are plain builds (traced/), as the recorder must be.
	export TRACED="${TRACED:-$BIN}"
}

not_seen='threadline: not seen: atomic operations, C++20 latches and barriers, OpenMP'"'"'s synchronization, futexes called directly'

# facts TRACE.json: what the trace holds (trace_json.py), in ./facts.
facts() {
	python3 "$BATS_TEST_DIRNAME/trace_json.py" "$1" >facts || { cat facts; return 1; }
}

# summary_of_stderr: after run --separate-stderr, the summary's lines (those
# before the files written) in output and lines.
summary_of_stderr() {
	output=$(printf '%s\n' "$stderr" | grep -v '^threadline: .* written to ')
	mapfile -t lines <<<"$output"
}

@test "--trace FILE writes what --text=FILE writes, byte for byte" {
	local run=$BATS_TEST_DIRNAME/../golden/sumguard.run.json
	run "$BIN/threadline" --load "$run" --trace traced
	assert_success
	assert_line 'threadline: events written to traced'
	run "$BIN/threadline" --load "$run" --text=texted
	assert_success
	[ -s texted ] || { echo "--text=texted wrote nothing"; return 1; }
	same_bytes texted traced
}

@test "--json of sumguard: an arrow from each unlock to the next lock by another thread" {
	local prefix
	for prefix in "" "taskset -c $(first_cpu)"; do
		$prefix "$BIN/threadline" --json run.json "$TRACED/sumguard" >out 2>err ||
			{ echo "$prefix: status $?"; cat err; return 1; }
		facts run.json
		# Four workers take the one mutex once each: three handovers,
		# each from one thread to another.
		run grep -c '^flow mutex ' facts
		assert_output 3
		run awk '$1 == "flow" && $2 == "mutex" && ($3 == $4 || $3 == "main")' facts
		assert_output ''
		run grep -x 'flows mutex 3' facts
		assert_success
	done
}

@test "--json of a barrier: arrows from the last wait to every thread that waited" {
	"$BIN/threadline" --json run.json "$TRACED/threadkinds" barrier >out 2>err ||
		{ cat err; return 1; }
	facts run.json
	run grep '^flow barrier ' facts
	assert_equal "${#lines[@]}" 3
	# All from one thread, the last to arrive, to each of the three.
	run awk '$1 == "flow" && $2 == "barrier" { print $3 }' facts
	assert_equal "$(printf '%s\n' "${lines[@]}" | sort -u | wc -l)" 1
	run awk '$1 == "flow" && $2 == "barrier" { print $4 }' facts
	assert_equal "$(printf '%s\n' "${lines[@]}" | sort | tr '\n' ' ')" 'main thread_1 thread_2 '
}

@test "the summary ends naming what is not seen, and names OpenMP when the program needs it" {
	[ -x "$TRACED/ompsum" ] ||
		{ echo "ompsum was not built: no OpenMP for the compiler (tools/deps.sh installs libomp-dev)"; return 1; }
	run --separate-stderr "$BIN/threadline" "$TRACED/ompsum"
	assert_success
	assert_output 'sum 500500'
	summary_of_stderr
	assert_line --regexp '^threadline: ompsum uses OpenMP \(libg?omp\): its threads'"'"' synchronization is not recorded$'
	assert_equal "${lines[-1]}" "$not_seen"

	run --separate-stderr "$BIN/threadline" "$TRACED/cellteam"
	assert_success
	summary_of_stderr
	refute_line --partial 'OpenMP ('
	assert_equal "${lines[-1]}" "$not_seen"
}

@test "a saved run's summary ends naming what is not seen" {
	run --separate-stderr "$BIN/threadline" --load "$BATS_TEST_DIRNAME/../golden/cellsolo.run.json"
	assert_success
	summary_of_stderr
	assert_equal "${lines[-1]}" "$not_seen"
}
