#!/usr/bin/env bats
# The recorder inside the traced program: the program is the user's
# (its children, its signals, its output, its address space are as
# untraced), and what is recorded is what happened.

load ../../../../tests/lib/common

setup() {
	enter_workdir
	# Under the sanitizers, the recorder is loaded into plain builds
	# (traced/) only: a sanitizer's runtime must come first in its process.
	export TRACED="${TRACED:-$BIN}"
}

# recorded PROGRAM [ARGUMENT...]: one run under the recorder; its output
# in out and err, its status in $status, the Run in events.
recorded() {
	status=0
	"$BIN/runevents" -o events "$@" </dev/null >out 2>err || status=$?
}

# count_events KIND: how many events of KIND the Run holds.
count_events() {
	awk -v k="$1" '$3 == k' events | wc -l
}

@test "a child of any kind writes nothing into the parent's record; a vforked child's _exit or crash is not the process's end" {
	for case in fork rawfork clone clone3 vfork; do
		"$TRACED/threadkinds" "$case" >untraced.out 2>&1 || { echo "$case: untraced failed"; return 1; }
		recorded "$TRACED/threadkinds" "$case"
		[ "$status" -eq 0 ] || { echo "$case: status $status"; cat err; return 1; }
		same_bytes untraced.out out || { echo "$case"; return 1; }
		# one thread, main, which began once and ended once with status 0
		[ "$(grep -c '^thread ' events)" -eq 1 ] || { echo "$case: threads"; cat events; return 1; }
		[ "$(count_events load)" -eq 1 ] || { echo "$case: loads"; cat events; return 1; }
		[ "$(count_events thread-start)" -eq 0 ] || { echo "$case: a child's thread"; cat events; return 1; }
		[ "$(count_events exec)" -eq 0 ] || { echo "$case: a child's exec"; cat events; return 1; }
		[ "$(count_events fatal-signal)" -eq 0 ] || { echo "$case: a child's crash"; cat events; return 1; }
		[ "$(awk '$3 == "process-exit" { print $2, $6 }' events)" = "0 0" ] ||
			{ echo "$case: the process's end"; cat events; return 1; }
		[ "$(awk '$3 == "line" && $8 !~ /^main:/' events | wc -l)" -eq 0 ] ||
			{ echo "$case: a child's line"; cat events; return 1; }
		grep -qx 'end whole dropped 0' events || { echo "$case"; tail -n 1 events; return 1; }
	done
}

@test "the program finds the signal dispositions and the signal stack it finds alone, and its own handler runs" {
	status=0
	"$TRACED/threadkinds" signals >untraced.out 2>&1 || status=$?
	[ "$status" -eq 5 ] || { echo "untraced: status $status"; return 1; }
	grep -qx 'signal 11: default, flags 0, 0 in the mask' untraced.out || { cat untraced.out; return 1; }
	grep -qx 'alternate stack: none' untraced.out || { cat untraced.out; return 1; }
	recorded "$TRACED/threadkinds" signals
	[ "$status" -eq 5 ] || { echo "recorded: status $status"; cat err; return 1; }
	same_bytes untraced.out out || return 1
	status=0
	"$BIN/threadline" -o signals.svg "$TRACED/threadkinds" signals >out 2>err </dev/null || status=$?
	[ "$status" -eq 5 ] || { echo "threadline: status $status"; cat err; return 1; }
	same_bytes untraced.out out || return 1
	# a crash left to the default is still seen in the thread it struck
	recorded "$TRACED/threadkinds" crash
	[ "$status" -eq 139 ] || { echo "crash: status $status"; return 1; }
	[ "$(awk '$3 == "fatal-signal" { print $2, $6 }' events)" = "1 11" ] || { cat events; return 1; }
}

# The output as the Run tells it: its pieces taken by place, a direct
# write before stdio's piece of the same place, then by order; stdio's
# pieces from the place of an output-lost event on never reached it.
replayed_by_place() {
	awk 'NR == FNR { if ($3 == "output-lost") lost = $4; next }
	    $3 == "line" {
		direct = $5 % 2
		if (!direct && lost != "" && $4 + 0 >= lost + 0) next
		print $4, 1 - direct, $1, $8
	    }' events events | sort -k1,1n -k2,2n -k3,3n |
	    while read -r _ _ _ text; do printf '%b' "$text"; done
}

# same_as_alone PROGRAM CASE [ARGUMENT]: the output and status of a run under the
# recorder are those of a run alone, and the lines recorded are the
# output, byte for byte.
same_as_alone() {
	local alone=0
	"$TRACED/$1" "${@:2}" >alone.out 2>/dev/null </dev/null || alone=$?
	recorded "$TRACED/$1" "${@:2}"
	[ "$status" -eq "$alone" ] || { echo "$1 $2: status $status, alone $alone"; cat err; return 1; }
	same_bytes alone.out out || { echo "$1 $2"; return 1; }
	replayed_by_place >replayed
	same_bytes out replayed || { echo "$1 $2: the recorded lines are not the output"; return 1; }
}

@test "a formatted print is formatted once: a conversion of the program's own runs once, also through __printf_chk" {
	for program in threadkinds threadkinds_fortified; do
		same_as_alone "$program" conversion || return 1
		grep -qx 'main: 6 conversions' out || { echo "$program"; cat out; return 1; }
		[ "$(awk '$3 == "line"' events | wc -l)" -eq 6 ] || { echo "$program"; cat events; return 1; }
	done
	nm -D "$TRACED/threadkinds_fortified" | grep -q '__printf_chk' ||
		{ echo "threadkinds_fortified calls no __printf_chk"; return 1; }
}

# bats test_tags=no-sanitizer
@test "under ulimit -v a program behaves as alone: cellteam 16 MiB above the smallest limit of a ladder that it passes alone" {
	skip_if_sanitized "threadline runs under the same limit, and the sanitizer's runtime reserves far more address space than it"
	load ../../../../matrix/tests/cellteam_check
	write_cellteam_expected
	export MALLOC_ARENA_MAX=1
	local limit=131072 alone
	# the ladder, in steps of a tenth: the first rung cellteam passes alone
	while [ "$limit" -lt 16777216 ]; do
		alone=0
		(ulimit -v "$limit" && exec "$TRACED/cellteam") >/dev/null 2>&1 || alone=$?
		[ "$alone" -eq 0 ] && break
		limit=$((limit * 11 / 10))
	done
	[ "$alone" -eq 0 ] || { echo "cellteam fails alone under every limit"; return 1; }
	# the recorder's own few megabytes (its library, the part of the record
	# in use, the sampler's stack) are room the program does not need
	limit=$((limit + 16384))
	for run in 1 2 3; do
		status=0
		(ulimit -v "$limit" && exec "$BIN/threadline" -o picture.svg "$TRACED/cellteam") \
		    >out 2>err </dev/null || status=$?
		[ "$status" -eq 0 ] || { echo "run $run under ulimit -v $limit: status $status"; cat err; return 1; }
		check_cellteam_output out || { echo "run $run"; return 1; }
		grep -q '^threadline: 101 threads' err || { echo "run $run"; cat err; return 1; }
		xmllint --noout picture.svg || return 1
	done
}

@test "every byte of standard output in its place: pieces between threads, write, writev, dprintf, a dup, inline macros" {
	for program in threadkinds threadkinds_fortified; do
		local alone=0
		"$TRACED/$program" pieces >alone.out 2>/dev/null </dev/null || alone=$?
		[ "$alone" -eq 0 ] || { echo "$program alone: status $alone"; return 1; }
		recorded "$TRACED/$program" pieces
		[ "$status" -eq 0 ] || { echo "$program: status $status"; cat err; return 1; }
		same_bytes alone.out out || return 1
		# the child's line is in the output, and counted, not recorded
		replayed_by_place >replayed
		grep -v '^child: mine$' alone.out >alone.parent
		same_bytes alone.parent replayed || { echo "$program"; return 1; }
		grep -qx 'child-output 12' events || { echo "$program: the child's bytes"; cat events; return 1; }
		# a line printed in two calls with another thread's line between: three pieces
		[ "$(awk '$3 == "line" { print $2, $8 }' events | grep -c -e '^0 A-part1\\x20$' -e '^1 B\\x20whole\\n$' -e '^0 A-part2\\n$')" -eq 3 ] ||
			{ echo "$program: the pieces"; cat events; return 1; }
		[ "$(awk '$3 == "line" && $5 == 1' events | wc -l)" -eq 4 ] || { echo "$program: direct writes"; cat events; return 1; }
		[ "$(awk '$3 == "line" && $5 == 2' events | wc -l)" -ge 1 ] || { echo "$program: inline bytes"; cat events; return 1; }
	done
	nm -D "$TRACED/threadkinds" | grep -q ' __overflow' || { echo "threadkinds has no inline putc_unlocked"; return 1; }
	# the same through a pipe, and what the summary says
	"$BIN/threadline" -o pieces.svg --text=pieces.txt "$TRACED/threadkinds" pieces 2>err | cat >piped
	same_bytes alone.out piped || return 1
	grep -q ' main *line *"write\\n", written directly, ahead of 24 bytes stdio still held$' pieces.txt ||
		{ cat pieces.txt; return 1; }
	grep -qx "threadline: 4 pieces of output went straight to the descriptor (write, dprintf), not through stdio's buffer" err || { cat err; return 1; }
	grep -qx "threadline: 12 bytes of standard output came from child processes: counted, not shown" err || { cat err; return 1; }
}

@test "lines left in stdout's buffer at _exit, a crash or an exec are recorded as never reaching the output, with the reason" {
	while read -r how expected reason words; do
		same_as_alone threadkinds lost "$how" || return 1
		[ "$status" -eq "$expected" ] || { echo "$how: status $status"; return 1; }
		[ "$(cat out)" = "main: lost" ] || { echo "$how"; cat out; return 1; }
		[ "$(awk '$3 == "output-lost" { print $2, $5, $6 }' events)" = "0 26 $reason" ] ||
			{ echo "$how"; cat events; return 1; }
		"$BIN/threadline" -o lost.svg --text=lost.txt "$TRACED/threadkinds" lost "$how" >out 2>err </dev/null || true
		grep -qx "threadline: 1 piece (26 bytes) printed into stdout's buffer never reached the output: $words" err ||
			{ echo "$how"; cat err; return 1; }
		grep -q ' main *line *"main: still in the buffer\\n", never reached the output$' lost.txt ||
			{ echo "$how"; cat lost.txt; return 1; }
	done <<'EOF'
_exit 4 31 the process ended by _exit, which does not flush stdio
_Exit 4 31 the process ended by _exit, which does not flush stdio
crash 139 30 a fatal signal ended the process before stdio was flushed
exec 0 32 the process exec'd, which drops stdio's buffer
EOF
}

@test "recorded cellteam: its pieces are its standard output, byte for byte, also on one CPU" {
	for pin in "" "taskset -c $(first_cpu)"; do
		status=0
		$pin "$BIN/runevents" -o events "$TRACED/cellteam" </dev/null >out 2>err || status=$?
		[ "$status" -eq 0 ] || { cat err; return 1; }
		replayed_by_place >replayed
		same_bytes out replayed || { echo "pinned: ${pin:-no}"; return 1; }
	done
}

@test "pinned to one CPU, two spinning threads are never drawn running at once; the sampler is none of the program's threads" {
	command -v python3 >/dev/null || { echo "python3 is not installed"; return 1; }
	local cpu share
	cpu=$(first_cpu) || return 1
	for run in 1 2 3; do
		taskset -c "$cpu" "$BIN/threadline" --json busy.json --save busy.run \
		    "$TRACED/threadkinds" busy >out 2>err || { cat err; return 1; }
		# the samples are kept in a saved run: loaded, it is drawn the same
		"$BIN/threadline" --load busy.run --json again.json 2>/dev/null || return 1
		same_bytes busy.json again.json || return 1
		grep -qx 'threadline: 3 threads (main, 2 workers), at most 3 alive at once' err ||
			{ cat err; return 1; }
		share=$(python3 "$BATS_TEST_DIRNAME/running_overlap.py" busy.json 1 2) || return 1
		awk -v s="$share" 'BEGIN { exit !(s <= 0.05) }' ||
			{ echo "run $run: drawn running at once for $share of the time"; return 1; }
		grep -q '"ready, waiting for a CPU"' busy.json || { echo "run $run: no ready state"; return 1; }
		grep -q '^threadline: of the time off a CPU, ready but waiting for one [0-9.]* us, blocked the rest$' err ||
			{ cat err; return 1; }
	done
	# the sampler's readings, and none when another scheduler runs the threads
	"$BIN/runevents" -q -s -o events "$TRACED/threadkinds" busy >out 2>err
	[ "$(grep -c '^sample ' events)" -gt 10 ] || { cat events; return 1; }
	THREADLINE_EXPLORE=1 "$BIN/runevents" -q -s -o events "$TRACED/threadkinds" busy >out 2>err
	[ "$(grep -c '^sample ' events)" -eq 0 ] || { echo "sampled under THREADLINE_EXPLORE"; return 1; }
}

@test "the sampler starts with the program's second thread and outlives its creator's end" {
	# a program of one thread has one thread recorded too
	recorded "$TRACED/threadkinds" alone
	[ "$status" -eq 0 ] || { cat err; return 1; }
	assert_equal "$(grep '^Threads:' out)" "$(printf 'Threads:\t1')"
	# main ends before its worker has started: the worker is sampled still
	for run in 1 2 3; do
		"$BIN/runevents" -q -s -o events "$TRACED/threadkinds" leave >out 2>err ||
			{ cat err; return 1; }
		[ "$(awk '$1 == "sample" && $3 == 1' events | wc -l)" -gt 10 ] ||
			{ echo "run $run: the worker was not sampled"; cat events; return 1; }
	done
}

@test "every exec function: the program's line, then the new image's, and the exec recorded" {
	for name in execl execle execv execvp execvpe execve fexecve; do
		recorded "$TRACED/threadkinds" execwith "$name"
		[ "$status" -eq 0 ] || { echo "$name: status $status"; cat err; return 1; }
		[ "$(cat out)" = "$(printf "main: execwith\nexec'd by %s" "$name")" ] || { echo "$name"; cat out; return 1; }
		[ "$(count_events exec)" -eq 1 ] || { echo "$name"; cat events; return 1; }
		[ "$(count_events line)" -eq 1 ] || { echo "$name"; cat events; return 1; }
	done
}

@test "events lost for want of room are counted; the program runs on as alone, and what was recorded is whole" {
	# room for the small chunks and two large ones: about a million events
	local room=$((4096 + 65536 * 1024 + 2 * 16384))
	"$BIN/runevents" -c "$room" -o events "$TRACED/threadkinds" spin 400000 >out 2>err </dev/null ||
		{ echo "status $?"; cat err; return 1; }
	[ "$(cat out)" = "$(printf 'main: spin\nmain: 800000\nmain: done')" ] || { cat out; return 1; }
	dropped=$(awk '$1 == "end" { print $4 }' events)
	[ "$dropped" -gt 100000 ] || { tail -n 1 events; return 1; }
	# every record kept is whole, and the orders rise
	awk '$1 == "thread" || $1 == "end" { next }
	    NF < 7 || $1 + 0 <= last { bad = 1 } { last = $1 + 0 }
	    END { exit bad }' events || { echo "a broken record"; return 1; }
	[ "$(awk '$1 != "thread" && $1 != "end"' events | wc -l)" -gt 500000 ] || return 1
	# with the room there is, nothing is lost
	"$BIN/runevents" -q -o events "$TRACED/threadkinds" spin 1000 >out 2>err </dev/null
	grep -qx 'end whole dropped 0' events || { cat events; return 1; }
}

@test "the fortified forms (__printf_chk, __fprintf_chk, __vfprintf_chk, __vprintf_chk, __dprintf_chk, __vdprintf_chk) and the unformatted writers: output as alone, every piece recorded" {
	for program in threadkinds threadkinds_fortified; do
		same_as_alone "$program" unformatted || return 1
		[ "$(awk '$3 == "line" && $5 == 1' events | wc -l)" -eq 3 ] || { echo "$program: direct writes"; cat events; return 1; }
		awk '$3 == "cond-broadcast"' events | grep -q . || { echo "$program: no broadcast"; return 1; }
		# taken at the formatted call itself, not later from the stream's buffer
		[ "$(grep -c '^[0-9]* 0 line [0-9]* 0 0 [0-9]* vprintf\\x204\\n$' events)" -eq 1 ] ||
			{ echo "$program: vprintf's line"; cat events; return 1; }
	done
	for call in __fprintf_chk __vdprintf_chk __dprintf_chk __vfprintf_chk __vprintf_chk; do
		nm -D "$TRACED/threadkinds_fortified" | grep -q " $call" || { echo "threadkinds_fortified calls no $call"; return 1; }
	done
}
