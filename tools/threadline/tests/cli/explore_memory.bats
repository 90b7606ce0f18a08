#!/usr/bin/env bats
# threadline --explore on programs built with -fsanitize=thread: each
# memory access a choice point, so that a lost update shows in the
# outputs; races named at their lines; a plain build explored at its
# calls and said so; clang's static runtime refused; no hang on a spin.

load ../../../../tests/lib/common
load explore

setup() {
	enter_workdir
	# Under the sanitizers, threadline is sanitized and the programs it
	# explores are plain builds (traced/), as the recorder must be.
	export TRACED="${TRACED:-$BIN}"
	command -v python3 >/dev/null || { echo "python3 is not installed"; return 1; }
	I=$BIN/instrumented
}

# The report as sorted lines: each output, each distinct deadlock, each crash, the
# granularity, exhaustive.
summary() {
	python3 - report.json <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
for status, out in sorted((o["status"], o["stdout"]) for o in r["outputs"]):
    print("output", status, repr(out))
for d in sorted(set(" ".join("%s:%s" % (b["thread"], b["waits_in"]) for b in d["blocked"])
                    for d in r["deadlocks"])):
    print("deadlock", d)
for c in r["crashes"]:
    print("crash", c.get("signal", "watchdog"))
print("granularity", r["granularity"])
print("exhaustive", r["exhaustive"])
EOF
}

# The races of the report, one line each: first second variable.
races() {
	python3 -c 'import json
for r in json.load(open("report.json"))["races"]:
    print(r["first"], r["second"], r["variable"])'
}

@test "explore memory: the exact outputs of small instrumented programs" {
	local m="$I/memorykinds"
	local rows=(
		"$I/counter:output 0 'counter = 2\\n'|output 0 'counter = 3\\n'|output 0 'counter = 4\\n'|granularity memory|exhaustive True"
		"$I/counter_clang_shared:output 0 'counter = 2\\n'|output 0 'counter = 3\\n'|output 0 'counter = 4\\n'|granularity memory|exhaustive True"
		"$m guarded:output 0 'counter = 4\\n'|granularity memory|exhaustive True"
		"$m atomic:output 0 'counter = 4\\n'|granularity memory|exhaustive True"
		"$m flag:output 0 'data = 42\\n'|granularity memory|exhaustive True"
		"$m plainflag:output 0 'data = 42\\n'|granularity memory|exhaustive True"
		"$m store:output 0 '0 1\\n'|output 0 '1 0\\n'|output 0 '1 1\\n'|granularity memory|exhaustive True"
		"$m bytes:output 0 'ab\\n'|granularity memory|exhaustive True"
		"$m forever:deadlock 0:a loop reading memory that no thread will write|granularity memory|exhaustive True"
		"$m alone:crash watchdog|granularity memory|exhaustive False"
		"$I/sumguard:output 0 'Sum =  100.000000 \\n'|granularity memory|exhaustive True"
	)
	local row command expected actual
	for row in "${rows[@]}"; do
		command=${row%%:*}
		expected=$(tr '|' '\n' <<<"${row#*:}")
		# shellcheck disable=SC2086
		explored $command
		[ "$status" -ne 137 ] || { echo "$command: hung"; return 1; }
		actual=$(summary) || { echo "$command: no report"; cat err; return 1; }
		if [ "$actual" != "$expected" ]; then
			echo "$command:"
			diff <(echo "$expected") <(echo "$actual")
			cat err
			return 1
		fi
	done
}

@test "explore memory: a race named at its lines, with a schedule that replays its output" {
	explored "$I/counter"
	assert_equal "$status" 0
	run races
	assert_output "counter.c:11 counter.c:11 counter"
	run grep -E "^threadline:   thread [12] read counter \(counter\.c:11\) before thread [12]'s write of it \(counter\.c:11\) landed: counter = [23]$" err
	assert_success
	local schedule
	schedule=$(python3 -c 'import json; print(json.load(open("report.json"))["races"][0]["schedule"])')
	run grep -A1 "landed: counter = 2" err
	assert_line --index 1 "threadline:     schedule $schedule"
	for _ in 1 2 3; do
		run taskset -c "$(first_cpu)" "$BIN/threadline" --replay "$schedule" --text=/dev/null "$I/counter"
		assert_success
		assert_line --index 0 "counter = 2"
	done
	# clang's build, its runtime a shared library, without the ranges table gcc writes
	explored "$I/counter_clang_shared"
	run races
	assert_line --regexp "^counter.c:11 counter.c:11 counter$"
	# memory that no variable names: null in the report, its address in the text
	explored "$I/memorykinds" heap
	run summary
	assert_output "output 0 '1\\n'
output 0 '2\\n'
granularity memory
exhaustive True"
	run races
	assert_output --regexp "^memorykinds.c:[0-9]+ memorykinds.c:[0-9]+ None$"
	run grep -cE "^threadline:   thread [12] read the memory at 0x[0-9a-f]+ \(memorykinds.c:[0-9]+\) before" err
	assert_output 1
	explored "$I/memorykinds" guarded
	run races
	assert_output ""
	run grep -c "^threadline: no races" err
	assert_output 1
}

@test "explore memory: each output's schedule replays it at memory granularity" {
	explored "$I/memorykinds" store
	assert_equal "$status" 0
	python3 -c 'import json
for o in json.load(open("report.json"))["outputs"]:
    print(o["schedule"], o["stdout"], sep="\t", end="")' >outputs
	local schedule expected got
	while IFS=$'\t' read -r schedule expected; do
		got=$("$BIN/threadline" --replay "$schedule" --text=/dev/null "$I/memorykinds" store 2>/dev/null) ||
		    return 1
		assert_equal "$got" "$expected"
	done <outputs
	[ "$(wc -l <outputs)" -eq 3 ] || { cat outputs; return 1; }
}

@test "explore memory: a plain build is explored at its calls, and says so" {
	explored "$BIN/counter_plain"
	assert_equal "$status" 0
	run summary
	assert_output "output 0 'counter = 4\\n'
granularity calls
exhaustive True"
	run grep -c "memory accesses were not choice points.*gcc -g -fsanitize=thread" err
	assert_output 1
	run python3 -c 'import json; print(json.load(open("report.json"))["races"])'
	assert_output "[]"
}

@test "explore memory: clang's runtime linked in is refused, and why; its library path is the program's own" {
	run "$BIN/threadline" --explore --report report.json "$I/counter_clang"
	assert_equal "$status" 126
	assert_output --partial "counter_clang: its ThreadSanitizer runtime is linked into it"
	assert_output --partial "-shared-libsan"
	[ ! -e report.json ] || { echo "a report was written"; return 1; }
	run "$BIN/threadline" --replay 0 "$I/counter_clang"
	assert_equal "$status" 126
	# The runtime's folder is gone from the program's environment, what was there kept.
	LD_LIBRARY_PATH=/nowhere explored "$I/memorykinds" path
	run summary
	assert_line --index 0 "output 0 'LD_LIBRARY_PATH /nowhere, THREADLINE_TSAN_FOLDER unset\\n'"
	env -u LD_LIBRARY_PATH "$BIN/threadline" --explore --report report.json "$I/memorykinds" path \
	    2>err >/dev/null
	run summary
	assert_line --index 0 "output 0 'LD_LIBRARY_PATH unset, THREADLINE_TSAN_FOLDER unset\\n'"
}
