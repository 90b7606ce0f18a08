#!/usr/bin/env bats
# threadline --explore: every output a small program can print, each
# deadlock and crash, with a schedule that --replay runs again byte for
# byte; and nothing hangs it.

load ../../../../tests/lib/common
load explore

setup() {
	enter_workdir
	# Under the sanitizers, threadline is sanitized and the programs it
	# explores are plain builds (traced/), as the recorder must be.
	export TRACED="${TRACED:-$BIN}"
	command -v python3 >/dev/null || { echo "python3 is not installed"; return 1; }
}

# The report as sorted lines: each output (status, bytes), each distinct
# deadlock (thread:call:holder of each blocked thread), each crash.
summary() {
	python3 - report.json <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))
for status, out in sorted((o["status"], o["stdout"]) for o in r["outputs"]):
    print("output", status, repr(out))
seen = set()
for d in r["deadlocks"]:
    seen.add(" ".join("%s:%s:%s" % (b["thread"], b["waits_in"], b["held_by"])
                      for b in sorted(d["blocked"], key=lambda b: b["thread"])))
for d in sorted(seen):
    print("deadlock", d)
for c in sorted(str(c.get("signal", "watchdog")) for c in r["crashes"]):
    print("crash", c)
print("exhaustive", r["exhaustive"])
EOF
}

# Each row: the program and its arguments, then the report's summary
# lines, "|" between lines.
@test "explore: the exact outputs, deadlocks and crashes of small programs" {
	local k="$TRACED/explorekinds" e="$TRACED/examples"
	local rows=(
		"$k twoprint:output 0 'A\\nB\\n'|output 0 'B\\nA\\n'|exhaustive True"
		"$k three:output 0 'A\\nB\\nC\\n'|output 0 'A\\nC\\nB\\n'|output 0 'B\\nA\\nC\\n'|output 0 'B\\nC\\nA\\n'|output 0 'C\\nA\\nB\\n'|output 0 'C\\nB\\nA\\n'|exhaustive True"
		"$k counter:output 0 'saw 1\\nsaw 2\\ntotal 2\\n'|exhaustive True"
		"$k once:output 0 'initialised\\ndone\\n'|exhaustive True"
		"$k semaphores:output 0 'one\\ntwo\\nthree\\n'|exhaustive True"
		"$k trylock:output 0 'busy\\n'|output 0 'got it\\n'|exhaustive True"
		"$k rwlock:output 0 'read 0 by r1\\nread 0 by r2\\n'|output 0 'read 0 by r1\\nread 1 by r2\\n'|output 0 'read 0 by r2\\nread 0 by r1\\n'|output 0 'read 0 by r2\\nread 1 by r1\\n'|output 0 'read 1 by r1\\nread 1 by r2\\n'|output 0 'read 1 by r2\\nread 1 by r1\\n'|exhaustive True"
		"$k broadcast:output 0 'w1 woke\\nw2 woke\\n'|output 0 'w2 woke\\nw1 woke\\n'|exhaustive True"
		"$k status:output 0 'saw 1\\n'|output 3 'saw 1\\n'|exhaustive True"
		"$k crash:output 0 '7\\n'|crash 11|exhaustive True"
		"$k relock:deadlock 0:pthread_join:1 1:pthread_mutex_lock:1|exhaustive True"
		"$k detached:output 0 'late\\nmain\\n'|output 0 'main\\n'|output 0 'main\\nlate\\n'|exhaustive True"
		"$e/lockorder:output 0 'audit done\\ndeposit booked\\n'|output 0 'deposit booked\\naudit done\\n'|deadlock 0:pthread_join:1 1:pthread_mutex_lock:2 2:pthread_mutex_lock:1|exhaustive True"
		"$e/lockorder_fixed:output 0 'audit done\\ndeposit booked\\n'|output 0 'deposit booked\\naudit done\\n'|exhaustive True"
		"$e/lostwakeup:output 0 'worker: go\\nmain: done\\n'|deadlock 0:pthread_join:1 1:pthread_cond_wait:None|exhaustive True"
		"$e/lostwakeup_fixed:output 0 'worker: go\\nmain: done\\n'|exhaustive True"
		"$e/ifwait:output 0 'consumer got 0\\n'|output 0 'consumer got 42\\n'|exhaustive True"
		"--no-spurious $e/ifwait:output 0 'consumer got 42\\n'|exhaustive True"
		"$e/ifwait_fixed:output 0 'consumer got 42\\n'|exhaustive True"
		"$e/handoff:output 0 'consumed\\nproduced\\n'|output 0 'produced\\nconsumed\\n'|exhaustive True"
		"$e/handoff_fixed:output 0 'produced\\nconsumed\\n'|exhaustive True"
		"$e/barrier:output 0 'worker 0: phase 1\\nworker 0: phase 2\\nworker 1: phase 1\\nworker 1: phase 2\\n'|output 0 'worker 0: phase 1\\nworker 1: phase 1\\nworker 0: phase 2\\nworker 1: phase 2\\n'|output 0 'worker 0: phase 1\\nworker 1: phase 1\\nworker 1: phase 2\\nworker 0: phase 2\\n'|output 0 'worker 1: phase 1\\nworker 0: phase 1\\nworker 0: phase 2\\nworker 1: phase 2\\n'|output 0 'worker 1: phase 1\\nworker 0: phase 1\\nworker 1: phase 2\\nworker 0: phase 2\\n'|output 0 'worker 1: phase 1\\nworker 1: phase 2\\nworker 0: phase 1\\nworker 0: phase 2\\n'|exhaustive True"
		"$e/barrier_fixed:output 0 'worker 0: phase 1\\nworker 1: phase 1\\nworker 0: phase 2\\nworker 1: phase 2\\n'|output 0 'worker 0: phase 1\\nworker 1: phase 1\\nworker 1: phase 2\\nworker 0: phase 2\\n'|output 0 'worker 1: phase 1\\nworker 0: phase 1\\nworker 0: phase 2\\nworker 1: phase 2\\n'|output 0 'worker 1: phase 1\\nworker 0: phase 1\\nworker 1: phase 2\\nworker 0: phase 2\\n'|exhaustive True"
	)
	local row command expected actual
	for row in "${rows[@]}"; do
		command=${row%%:*}
		expected=$(printf '%s\n' "${row#*:}" | tr '|' '\n')
		# shellcheck disable=SC2086
		explored $command
		actual=$(summary)
		if [ "$actual" != "$expected" ]; then
			echo "threadline --explore $command"
			echo "expected:"; echo "$expected"
			echo "actual:"; echo "$actual"
			cat err
			return 1
		fi
		[ -s out ] && { echo "$command: threadline wrote to its standard output"; return 1; }
		# A deadlock or a crash is a finding: the status says so.
		if grep -q -e deadlock -e crash <<<"$expected"; then
			[ "$status" -eq 1 ] || { echo "$command: status $status, not 1"; return 1; }
		else
			[ "$status" -eq 0 ] || { echo "$command: status $status, not 0"; cat err; return 1; }
		fi
	done
}

@test "explore: independent steps are one run; the report's fields" {
	explored "$TRACED/explorekinds" twoprint
	assert_equal "$status" 0
	assert_equal "$(field executions)" 2
	assert_equal "$(field granularity)" calls
	run python3 -c 'import json; print(" ".join(sorted(json.load(open("report.json")))))'
	assert_output "arguments crashes deadlocks executions exhaustive granularity not_exhaustive_because outputs program races"
	run python3 -c 'import json; print(" ".join(sorted(json.load(open("report.json"))["outputs"][0])))'
	assert_output "executions schedule status stdout"
	explored "$TRACED/examples/lockorder"
	run python3 -c 'import json; d = json.load(open("report.json"))["deadlocks"][0]; print(" ".join(sorted(d)), "/", " ".join(sorted(d["blocked"][0])))'
	assert_output "blocked schedule stdout / held_by object thread waits_in"
	# The text on standard error names the mutexes as the program does, and their holders.
	run grep -cE "waits in pthread_mutex_lock on (accounts|ledger), held by thread [12]$" err
	assert_output 2
}

@test "explore: the bytes of standard output as code points; a mutex-guarded sum in each of its lock orders" {
	explored "$TRACED/sumguard"
	assert_equal "$status" 0
	assert_equal "$(field exhaustive)" True
	local executions
	executions=$(field executions)
	[ "$executions" -ge 24 ] && [ "$executions" -le 48 ] || { echo "$executions runs"; return 1; }
	"$TRACED/sumguard" >plain
	python3 -c 'import json, sys; o = json.load(open("report.json"))["outputs"]; assert len(o) == 1; sys.stdout.buffer.write(o[0]["stdout"].encode("latin-1"))' >explored_out
	same_bytes plain explored_out
}

@test "replay: each schedule gives its output byte for byte, every time, pinned or not" {
	local program schedule expected i cpu
	cpu=$(first_cpu) || return 1
	for program in "$TRACED/explorekinds three" "$TRACED/examples/handoff" "$TRACED/examples/barrier_fixed"; do
		# shellcheck disable=SC2086
		explored $program
		assert_equal "$status" 0
		python3 -c 'import json
for o in json.load(open("report.json"))["outputs"]:
    print(o["schedule"])' >schedules
		while read -r schedule; do
			python3 -c 'import json, sys
for o in json.load(open("report.json"))["outputs"]:
    if o["schedule"] == sys.argv[1]: sys.stdout.buffer.write(o["stdout"].encode("latin-1"))' "$schedule" >expected
			for i in 1 2 3; do
				# shellcheck disable=SC2086
				timeout --signal=KILL 60 "$BIN/threadline" --replay "$schedule" --text=events $program >got 2>err ||
				    { echo "replay $schedule of $program failed"; cat err; return 1; }
				same_bytes expected got || return 1
				# The view describes the replayed run: its lines in the same order.
				awk '$4 == "line"' events | wc -l >lines
				[ "$(cat lines)" -eq "$(wc -l <expected)" ] || { cat events; return 1; }
			done
			# shellcheck disable=SC2086
			taskset -c "$cpu" "$BIN/threadline" --replay "$schedule" --text=events $program >got 2>err
			same_bytes expected got || return 1
		done <schedules
	done
}

@test "replay: a deadlock's schedule ends in the deadlock, named, with status 124" {
	explored "$TRACED/examples/lockorder"
	local schedule
	schedule=$(python3 -c 'import json; print(json.load(open("report.json"))["deadlocks"][0]["schedule"])')
	run -124 timeout --signal=KILL 60 "$BIN/threadline" --replay "$schedule" --text "$TRACED/examples/lockorder"
	assert_output --partial "threadline: deadlock: no thread can go on; threadline ended the program"
	assert_output --partial "thread 1 waits in pthread_mutex_lock on ledger, held by thread 2"
	assert_output --partial "thread 2 waits in pthread_mutex_lock on accounts, held by thread 1"
	refute_output --partial "deposit booked"
}

@test "explore: no hang on a spinner, pthread_once, a blocking read, a read never answered" {
	local kind
	for kind in spinner once blockread stuckread; do
		explored "$TRACED/explorekinds" "$kind"
		[ "$status" -ne 137 ] || { echo "$kind: threadline hung"; return 1; }
	done
	# The reader is set aside, its call named; the run never answered is a watchdog stop.
	assert_equal "$status" 1
	assert_equal "$(field exhaustive)" False
	run cat err
	assert_output --partial "not exhaustive: thread 1 reached no choice point for 200 ms after a write to standard output (it is blocked in a call threadline does not see)"
	assert_output --partial "watchdog stop"
	explored "$TRACED/explorekinds" spinner
	assert_equal "$status" 0
	run summary
	assert_output "output 0 'main\\nspinner\\nspun\\njoined\\n'
output 0 'spinner\\nmain\\nspun\\njoined\\n'
exhaustive False"
	run grep -c "it spins, on a plain flag or an atomic" err
	assert_output 1
}

@test "explore: a program that prints the time is reported, its outputs not shown" {
	explored "$TRACED/explorekinds" time
	assert_equal "$status" 1
	run cat err
	assert_output --partial "the program does something no schedule decides"
	assert_output --partial "thread 0 wrote other bytes to standard output than the first time"
	assert_output --partial "its outputs are not shown"
	assert_equal "$(field outputs)" "[]"
	assert_equal "$(field exhaustive)" False
	# ... and one that prints its pid
	explored "$TRACED/explorekinds" pid
	assert_equal "$status" 1
	run cat err
	assert_output --partial "thread 0 wrote other bytes to standard output than the first time"
	assert_equal "$(field outputs)" "[]"
}

@test "explore: cellteam is ended by its budget, with one product in every output" {
	# A sanitized explorer takes ten times as long: there the same search, on a smaller budget.
	local budget=() runs=1000
	if [ -n "${SANITIZE:-}" ]; then
		runs=100
		budget=(--budget "$runs")
	fi
	explored "${budget[@]}" "$TRACED/cellteam"
	assert_equal "$status" 0
	assert_equal "$(field exhaustive)" False
	run field not_exhaustive_because
	assert_output --partial "the budget of $runs runs ended the search"
	assert_output --partial "sampled with random priorities (PCT"
	"$TRACED/cellteam" | sed -n '/resulting matrix/,$p' >product
	python3 - report.json product <<'EOF' || return 1
import json, sys
outputs = json.load(open(sys.argv[1]))["outputs"]
product = open(sys.argv[2], "rb").read()
assert len(outputs) > 1, "only one output"
for o in outputs:
    text = o["stdout"].encode("latin-1")
    assert text[text.index(b"MATRIX MAIN THREAD: The resulting matrix"):] == product, o["schedule"]
EOF
}

@test "explore and replay: wrong arguments are said and cost no run" {
	run -125 "$BIN/threadline" --explore --budget 0 "$TRACED/explorekinds" twoprint
	assert_output --partial "threadline: --budget 0: not a count of runs"
	run -125 "$BIN/threadline" --replay 1.x "$TRACED/explorekinds" twoprint
	assert_output --partial "threadline: --replay 1.x: not a schedule"
	run -125 "$BIN/threadline" --explore --report /nonexistent/report.json "$TRACED/explorekinds" twoprint
	assert_output --partial "threadline: /nonexistent/report.json:"
	run -127 "$BIN/threadline" --explore ./no-such-program
	run -125 "$BIN/threadline" --explore -o picture.svg "$TRACED/explorekinds" twoprint
	assert_output --partial "threadline: --explore: the views and --runs describe runs one by one"
	[ ! -e picture.svg ] || { echo "a picture was left"; return 1; }
	# A schedule that the program cannot follow is said, with the thread.
	run "$BIN/threadline" --replay 0.7 --text=events "$TRACED/explorekinds" twoprint
	assert_output --partial "threadline: the run left its schedule at step 2: thread 7 is not at a choice point"
}

@test "explore: the report is written as the views are: a link followed, its mode kept, a device written into" {
	echo old >kept.json
	chmod 640 kept.json
	ln -s kept.json report.json
	explored "$TRACED/explorekinds" twoprint
	assert_equal "$status" 0
	[ -L report.json ] || { echo "the link was replaced"; return 1; }
	assert_equal "$(stat -c %a kept.json)" 640
	assert_equal "$(field executions)" 2
	assert_equal "$(ls)" "$(printf 'err\nkept.json\nout\nreport.json')"
	# standard output, where the program's outputs go to standard error
	run --separate-stderr "$BIN/threadline" --explore --report /dev/stdout "$TRACED/explorekinds" twoprint
	assert_success
	assert_equal "$(printf '%s' "$output" | python3 -c 'import json, sys; print(json.load(sys.stdin)["executions"])')" 2
}

@test "explore: in an instrumented build each access is a choice point, and the lost update shows" {
	# Built with the instrumentation by the compiler itself, in every build.
	local e="$TRACED/examples" i="$BIN/examples/instrumented"
	local rows=(
		"--budget 100000 $i/racysum:memory|output 0 'Sum = 100\\n'|output 0 'Sum = 25\\n'|output 0 'Sum = 50\\n'|output 0 'Sum = 75\\n'|exhaustive True"
		"$i/racysum_fixed:memory|output 0 'Sum = 100\\n'|exhaustive True"
		"$e/racysum:calls|output 0 'Sum = 100\\n'|exhaustive True"
		"$BIN/instrumented/atomicspin:memory|output 0 'set\\nseen\\n'|exhaustive True"
	)
	local row command expected actual
	for row in "${rows[@]}"; do
		command=${row%%:*}
		expected=$(printf '%s\n' "${row#*:}" | tr '|' '\n')
		# shellcheck disable=SC2086
		explored $command
		[ -s report.json ] || { echo "$command: no report"; cat err; return 1; }
		actual=$(field granularity; summary)
		if [ "$actual" != "$expected" ]; then
			echo "threadline --explore $command"
			echo "expected:"; echo "$expected"
			echo "actual:"; echo "$actual"
			cat err
			return 1
		fi
	done
	run grep -c "memory accesses were not choice points" err
	assert_output 0
	# The race, at its line, with its variable, and a schedule that loses an update.
	explored "$i/racysum"
	run python3 -c 'import json
for race in json.load(open("report.json"))["races"]:
    print(race["first"], race["second"], race["variable"], race["schedule"])'
	assert_output --regexp "^racysum.c:20 racysum.c:20 total [0-9x.]+@[0-9a-f,]+$"
	local lost
	lost=$("$BIN/threadline" --replay "${output##* }" --text=/dev/null "$i/racysum" 2>/dev/null)
	assert_equal "$lost" "Sum = 75"
	run grep -cE "^threadline:   thread [0-9]+ read total \(racysum.c:20\) before thread [0-9]+'s write of it \(racysum.c:20\) landed: Sum = 75$" err
	assert_output 1
	explored "$i/racysum_fixed"
	assert_equal "$(field races)" "[]"
	explored "$e/racysum"
	assert_equal "$(field races)" "[]"
	run grep -c "memory accesses were not choice points: a race that no call stands between is not interleaved (build with gcc -g -fsanitize=thread" err
	assert_output 1
	run -126 "$BIN/threadline" --explore "$BIN/instrumented/counter_clang"
	assert_output --partial "-shared-libsan"
}

@test "explore --orders: the orders that held in every run explored" {
	run "$BIN/threadline" --explore --orders "$TRACED/explorekinds" semaphores
	assert_success
	assert_output --partial "orders of the 3 lines"
}
