#!/usr/bin/env bats
# Saved runs through the command: a run saved with --save and shown with
# --load says what the run said, and what is no saved run is refused
# with its reason, leaving nothing behind.

load ../../../../tests/lib/common

setup() {
	enter_workdir
	# Under the sanitizers, threadline is sanitized and the programs it
	# traces are plain builds (traced/), as the recorder must be.
	export TRACED="${TRACED:-$BIN}"
}

@test "--save then --load: the summary, --text and --orders of the run, and the picture" {
	"$BIN/threadline" --save run.json --text=text --orders -o picture.svg "$TRACED/sumguard" \
	    >out 2>err || { cat err; return 1; }
	"$TRACED/sumguard" >expected
	same_bytes expected out
	# Loaded, nothing runs: no output of the program, every view as it was.
	run --separate-stderr "$BIN/threadline" --load run.json --text=text.again --orders \
	    -o picture.again.svg
	assert_success
	assert_output ""
	same_bytes text text.again
	same_bytes picture.svg picture.again.svg
	grep -v ' written to ' err >err.cut
	printf '%s\n' "$stderr" | grep -v ' written to ' >err.again
	same_bytes err.cut err.again
	grep -qx 'threadline: saved run written to run.json' err || { cat err; return 1; }
}

@test "--load refuses what is no saved run: its reason on standard error, status 125, no file left" {
	printf '{"format":"threadline saved run","version":1,"runs":[' >cut.json
	printf '{"format":"threadline saved run","version":9,"runs":[]}' >later.json
	printf 'hello\n' >text.json
	local cases=(
		"missing.json|threadline: missing.json: No such file or directory"
		"cut.json|threadline: cut.json: not JSON: parse error"
		"later.json|threadline: later.json: a saved run of another version than 1"
		"text.json|threadline: text.json: not JSON: "
	)
	local entry file message
	for entry in "${cases[@]}"; do
		file=${entry%%|*} message=${entry#*|}
		run --separate-stderr "$BIN/threadline" --load "$file" -o picture.svg --save again.json
		assert_equal "$status" 125
		assert_output ""
		[[ $stderr == "$message"* ]] || { echo "$file: $stderr"; return 1; }
		[ ! -e picture.svg ] && [ ! -e again.json ] || { echo "$file: a file was left"; return 1; }
	done
	run --separate-stderr "$BIN/threadline" --load cut.json "$TRACED/sumguard"
	assert_equal "$status" 125
	[[ $stderr == "threadline: --load: shows a saved run, and runs no PROGRAM"* ]] || return 1
	run --separate-stderr "$BIN/threadline" --load cut.json --runs 2
	assert_equal "$status" 125
	[[ $stderr == "threadline: --load: --runs needs a PROGRAM to run"* ]] || return 1
}
