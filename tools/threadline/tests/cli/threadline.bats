#!/usr/bin/env bats
# threadline: the traced program behaves exactly as untraced; the
# recorder sees what its threads really did, whatever way it ends; and
# threadline leaves nothing behind but the outputs asked for.

load ../../../../tests/lib/common
load ../../../../matrix/tests/cellteam_check

setup() {
	enter_workdir
	# Under the sanitizers, threadline is sanitized and the programs it
	# traces are plain builds (traced/), as the recorder must be.
	export TRACED="${TRACED:-$BIN}"
	mkdir "$BATS_TEST_TMPDIR/tmp"
	export TMPDIR="$BATS_TEST_TMPDIR/tmp"
	mkdir work
	cd work || return 1
}

# No new file in the working folder but those named, none in TMPDIR.
# left_only NAME...
left_only() {
	local expected actual
	expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
	actual=$(ls -A | LC_ALL=C sort)
	[ "$actual" = "$expected" ] || { echo "left: $actual"; echo "expected: $expected"; return 1; }
	[ -z "$(ls -A "$TMPDIR")" ] || { echo "left in TMPDIR: $(ls -A "$TMPDIR")"; return 1; }
}

# recorded PROGRAM [ARGUMENT...]: one run under the recorder; its output
# in out and err, its status in $status, the Run in ../events.
recorded() {
	status=0
	"$BIN/runevents" -o ../events "$@" <"${input:-/dev/null}" >out 2>err || status=$?
}

# The lines of the Run, in their order, as bytes.
replayed_stdout() {
	awk '$3 == "line" { print $8 }' ../events |
	    while IFS= read -r line; do printf '%b' "$line"; done
}

# check_run EXPECTED_COUNTS: the Run keeps every rule, has these counts,
# and its lines are the output, byte for byte.
check_run() {
	awk -f "$BATS_TEST_DIRNAME/run_rules.awk" ../events >../rules ||
		{ cat ../rules; return 1; }
	[ "$(cat ../rules)" = "$1" ] || { echo "counts: $(cat ../rules), expected: $1"; return 1; }
	replayed_stdout >../replayed
	same_bytes out ../replayed || { echo "the Run's lines are not the output"; return 1; }
}

# has_event THREAD KIND [OBJECT [OTHER [RESULT]]]: the Run holds such an event.
has_event() {
	awk -v t="$1" -v k="$2" -v o="${3-}" -v x="${4-}" -v r="${5-}" '
	    $2 == t && $3 == k && (o == "" || $4 == o) && (x == "" || $5 == x) &&
	    (r == "" || $6 == r) { found = 1 }
	    END { exit !found }' ../events ||
		{ echo "no event: $*"; grep -v '^thread ' ../events; return 1; }
}

# check_recorded LABEL [COMMAND PREFIX...]: one run of $program under the
# recorder alone: status 0, its output passing "$output_check out", and
# its events holding "$counts".
check_recorded() {
	local label=$1
	shift
	status=0
	"$@" "$BIN/runevents" -o ../events "$TRACED/$program" </dev/null >out 2>err || status=$?
	[ "$status" -eq 0 ] || { echo "$label: status $status"; cat err; return 1; }
	$output_check out || { echo "$label"; return 1; }
	check_run "$counts" || { echo "$label"; return 1; }
}

@test "recorded cellteam: output keeps its rules, 100 creations and joins, each worker inside its span, also on one CPU" {
	# The rules every cellteam output obeys, as in matrix/tests/cellteam.bats.
	write_cellteam_expected
	program=cellteam output_check=check_cellteam_output
	counts="creations 100 joins 100 workers 100 acquisitions 0 mutexes 0"
	repeat_check 15 8 check_recorded
}

@test "recorded sumguard: four acquisitions of the one mutex, never two holders, also on one CPU" {
	printf 'Sum =  100.000000 \n' >../expected
	program=sumguard output_check="same_bytes ../expected"
	counts="creations 4 joins 4 workers 4 acquisitions 4 mutexes 1"
	repeat_check 15 8 check_recorded
}

@test "traced markboard: its lines, its table and its status are those of an untraced run" {
	seq 0 2 9999 >../evens
	seq 0 3 9999 >../threes
	"$TRACED/markboard" ../evens ../threes >../untraced.out
	mv out.txt ../untraced.table
	recorded "$TRACED/markboard" ../evens ../threes
	[ "$status" -eq 0 ]
	same_bytes ../untraced.table out.txt
	LC_ALL=C sort out >../traced.sorted
	LC_ALL=C sort ../untraced.out >../untraced.sorted
	same_bytes ../untraced.sorted ../traced.sorted
	check_run "creations 2 joins 2 workers 2 acquisitions 0 mutexes 0"
	rm out.txt
	"$BIN/threadline" -o picture.svg "$TRACED/markboard" ../evens ../threes >out 2>err
	# The 0xB0 byte of the creation line becomes the character itself.
	grep -q 'Creazione del thread n° 0' picture.svg
	xmllint --noout picture.svg
	left_only err out out.txt picture.svg
}

# check_svg FILE: well-formed XML whose root is an SVG element with a
# size, every element SVG's own, every coordinate and size a number:
# what any renderer needs to draw it.
check_svg() {
	local svg=$1
	command -v xmllint >/dev/null || { echo "xmllint (Debian package libxml2-utils) is not installed"; return 1; }
	xmllint --noout "$svg" || return 1
	query() { xmllint --xpath "$1" "$svg"; }
	[ "$(query 'name(/*)')" = svg ] || { echo "$svg: the root is '$(query 'name(/*)')'"; return 1; }
	[ "$(query 'count(//*[namespace-uri() != "http://www.w3.org/2000/svg"])')" -eq 0 ] ||
		{ echo "$svg: elements outside the SVG namespace"; return 1; }
	[ "$(query 'count(//*[not(contains(" svg g defs style pattern marker title desc rect line circle ellipse polyline polygon path text tspan ", concat(" ", local-name(), " ")))])')" -eq 0 ] ||
		{ echo "$svg: elements that are no SVG shapes, text or groups"; return 1; }
	[ "$(query 'boolean(/*/@width > 0 and /*/@height > 0 and /*/@viewBox)')" = true ] ||
		{ echo "$svg: no positive width, height and a viewBox"; return 1; }
	[ "$(query 'count(//@*[contains(" x y cx cy r x1 y1 x2 y2 width height stroke-width font-size ", concat(" ", local-name(), " "))][string(number(.)) = "NaN"])')" -eq 0 ] ||
		{ echo "$svg: a coordinate or size that is no number"; return 1; }
}

@test "the picture is well-formed XML for each program, named after it by default" {
	seq 1 20 >../list1
	seq 5 30 >../list2
	for program in cellteam cellsolo sumguard sumsolo markboard tracedemo; do
		args=()
		[ "$program" = markboard ] && args=(../list1 ../list2)
		"$BIN/threadline" "$TRACED/$program" "${args[@]}" >/dev/null 2>err ||
			{ echo "$program: status $?"; cat err; return 1; }
		grep -qx "threadline: picture written to $program.threadline.svg" err ||
			{ cat err; return 1; }
		check_svg "$program.threadline.svg" || { echo "$program"; return 1; }
	done
}

@test "a program without threads: one thread, and its own output" {
	"$TRACED/cellsolo" >../expected
	recorded "$TRACED/cellsolo"
	same_bytes ../expected out
	[ "$(grep -c '^thread ' ../events)" -eq 1 ]
	grep -qx 'thread 0 creator -1 main' ../events
	check_run "creations 0 joins 0 workers 0 acquisitions 0 mutexes 0"
}

@test "every output call is seen; the 0xB0 byte and a line without its line feed survive" {
	recorded "$TRACED/tracedemo"
	printf 'start 1\n\260 & <tag> "quoted"\n' >../expected.head
	head -n 2 out >../out.head
	same_bytes ../expected.head ../out.head
	[ "$(tail -n 1 out)" = "no line feed" ]
	check_run "creations 2 joins 2 workers 2 acquisitions 2 mutexes 1"
	has_event 2 thread-exit	# the worker's pthread_exit
	has_event 0 thread-exit	# and main's
	! grep -q 'standard\\x20error' ../events || return 1
}

# The table of small programs: CASE STATUS EVENT... where each EVENT is
# THREAD:KIND[:OBJECT[:OTHER[:RESULT]]], all of them in the Run; then
# the output and status are those of an untraced run.
kinds_table() {
	cat <<'EOF'
cond     0   1:cond-wait:1:1 0:cond-signal:1 1:cond-woken:1:1:0
sleep    0   1:sleep 1:awake
crash    139 1:fatal-signal:0:0:11
abort    134 1:fatal-signal:0:0:6
fpe      136 1:fatal-signal:0:0:8
overflow 139
exit     3   1:process-exit:0:0:3
pexit    0   1:thread-exit 0:join-end:1:0:0
detach   0   0:detach:1:0:0 1:sem-post:1
cancel   0   0:cancel:1:0:0 1:thread-cancelled 0:join-end:1:0:0
sem      0   1:sem-wait 2:sem-woken::0:0 2:sem-post 1:sem-post
rwlock   0   1:rwlock-locked:1:0:0 2:rwlock-locked:1:0:0 0:rwlock-locked:1:1:0 2:barrier-done:1
barrier  0   0:barrier-wait:1 1:barrier-done:1 2:barrier-done:1
c11      0   0:create-end:1:0:0 1:thread-start 1:mutex-locked:1 0:cond-broadcast:1 0:join-end:1:0:0
trylock  0   0:mutex-locked:1:0:0 1:mutex-trylock:1:0:16
timed    0   0:cond-woken:1:1:110 0:join-end:1:0:16 1:thread-cancelled
fork     0   0:process-exit:0:0:0
long     0   1:line 0:line
exec     0   0:exec 0:line
once     0   0:once-ran:1 0:once-end:1:1:0 1:once-end:1:0:0 1:once-ran:2 1:once-end:2:1:0 0:once-end:2:0:0
spin     0   0:spin-trylock:1:0:0 1:spin-lock:1 1:spin-locked:1:0:0 2:spin-unlock:1
deadlines 0  0:mutex-locked:1:0:110 0:rwlock-locked:1:0:16 0:rwlock-locked:1:1:16 0:rwlock-locked:1:0:110 0:rwlock-locked:1:1:110 0:rwlock-locked:1:1:0 0:mutex-locked:2:0:0 0:cond-woken:1:3:110 0:sem-woken:1:0:110 0:sem-trywait:1:0:11 0:sem-trywait:1:0:0 0:join-end:2:0:110 0:join-end:2:0:0 2:sleep 2:awake 0:sleep 0:awake
c11more  0   0:mutex-trylock:1:0:16 0:mutex-locked:1:0:110 0:cond-woken:1:1:110 0:cond-signal:1 2:thread-exit 0:join-end:2:0:0 0:detach:3:0:0
unformatted 0 0:line
recursive 0  0:mutex-locked:1:0:0 0:mutex-unlock:1
robust   0   1:mutex-locked:1:0:0 1:thread-return 0:mutex-locked:1:0:130
rawfork  0   0:process-exit:0:0:0
clone    0   0:process-exit:0:0:0
clone3   0   0:process-exit:0:0:0
vfork    0   0:process-exit:0:0:0
fds      0   1:thread-start
EOF
}

@test "each kind of program: its own output and status, and the events of its kind" {
	kinds_table | while read -r case expected events; do
		untraced=0
		"$TRACED/threadkinds" "$case" >../untraced.out 2>/dev/null || untraced=$?
		[ "$untraced" -eq "$expected" ] || { echo "$case: untraced status $untraced"; return 1; }
		recorded "$TRACED/threadkinds" "$case"
		[ "$status" -eq "$expected" ] || { echo "$case: status $status"; cat err; return 1; }
		same_bytes ../untraced.out out || { echo "$case"; return 1; }
		[ "$(awk '$3 == "line"' ../events | wc -l)" -ge 1 ] || { echo "$case: no line"; return 1; }
		# a child's lines are in the output, not in the parent's run
		if ! [[ "$case" =~ ^(exec|fork|rawfork|clone|clone3)$ ]]; then
			replayed_stdout >../replayed
			same_bytes out ../replayed || { echo "$case: the Run's lines are not the output"; return 1; }
		fi
		for event in $events; do
			IFS=: read -r -a fields <<<"$event"
			has_event "${fields[@]}" || { echo "$case"; return 1; }
		done
		if [ "$case" = fork ]; then
			# the child's line is in the output, not in the parent's run
			! grep -q 'child:' ../events || { echo "fork: the child was recorded"; return 1; }
			[ "$(grep -c process-exit ../events)" -eq 1 ] || { echo "fork: two ends"; return 1; }
		fi
		case $case in
		crash|abort|fpe|overflow) grep -qx 'end cut-short dropped 0' ../events ;;
		*) grep -qx 'end whole dropped 0' ../events ;;
		esac || { echo "$case: $(tail -n 1 ../events)"; return 1; }
		rm out err
	done
	left_only
}

@test "the same through threadline: status, output and a picture; nothing else left" {
	kinds_table | while read -r case expected events; do
		untraced=0
		"$TRACED/threadkinds" "$case" >../untraced.out 2>/dev/null || untraced=$?
		status=0
		"$BIN/threadline" -o "$case.svg" "$TRACED/threadkinds" "$case" >out 2>err </dev/null ||
			status=$?
		[ "$status" -eq "$expected" ] || { echo "$case: status $status"; cat err; return 1; }
		same_bytes ../untraced.out out || { echo "$case"; return 1; }
		xmllint --noout "$case.svg" || { echo "$case"; return 1; }
		case $case in
		crash|overflow) grep -qx 'threadline: .*threadkinds was killed by signal 11 (Segmentation fault): the run was cut short' err ;;
		abort) grep -qx 'threadline: .*threadkinds was killed by signal 6 (Aborted): the run was cut short' err ;;
		fpe) grep -qx 'threadline: .*threadkinds was killed by signal 8 (Floating point exception): the run was cut short' err ;;
		*) ! grep -q 'cut short' err ;;
		esac || { echo "$case:"; cat err; return 1; }
		rm out err "$case.svg"
	done
	left_only
}

# wait_stuck PROCESS THREADS: waits (two minutes at most) until the
# process has that many threads, all of them asleep in the kernel at
# five looks in a row.
wait_stuck() {
	local calm=0 states
	for _ in $(seq 1200); do
		# the recorder's sampler (threadline-cpu) is none of the program's threads
		states=$(grep -L -x threadline-cpu /proc/"$1"/task/*/comm 2>/dev/null |
		    sed 's/comm$/stat/' | xargs cat 2>/dev/null | sed 's/.*) //; s/ .*//' | tr -d '\n')
		if [ "${#states}" -eq "$2" ] && [ -z "${states//S/}" ]; then
			calm=$((calm + 1))
			[ "$calm" -ge 5 ] && return 0
		else
			calm=0
		fi
		sleep 0.1
	done
	echo "process $1 never had $2 threads all asleep: '$states'"
	return 1
}

@test "a deadlock ended by a signal: both workers are seen stuck where they are" {
	"$BIN/runevents" -o ../events "$TRACED/threadkinds" deadlock >out 2>err </dev/null &
	tracer=$!
	for _ in $(seq 1200); do
		program=$(pgrep -P "$tracer") && break
		sleep 0.1
	done
	wait_stuck "$program" 3 || { kill "$tracer"; return 1; }
	kill -TERM "$tracer"
	status=0
	wait "$tracer" || status=$?
	[ "$status" -eq 143 ] || { echo "status $status"; cat err; return 1; }
	grep -qx 'end cut-short dropped 0' ../events
	# each worker holds one mutex and asked for the other, never got it
	for t in 1 2; do
		[ "$(awk -v t=$t '$2 == t && $3 == "mutex-locked"' ../events | wc -l)" -eq 1 ]
		[ "$(awk -v t=$t '$2 == t && $3 == "mutex-lock"' ../events | wc -l)" -eq 2 ]
	done
}

@test "a deadlock is named, with its cycle and each mutex's holder, drawn, and ended within 90 s with status 124" {
	status=0
	timeout -s KILL 90 "$BIN/threadline" -o deadlock.svg "$TRACED/threadkinds" deadlock \
	    >out 2>err </dev/null || status=$?
	[ "$status" -eq 124 ] || { echo "status $status"; cat err; return 1; }
	[ "$(cat out)" = "main: deadlock" ]
	program=$TRACED/threadkinds
	# which worker comes first, and which mutex is numbered 1, is the run's
	head -n 4 err >said
	printf '%s\n' "threadline: deadlock: every thread of $program is blocked in a wait that no other thread can end" \
	    "threadline: the cycle: thread A waits for mutex M, held by thread B; thread B waits for mutex N, held by thread A" \
	    "threadline: main waits to join thread 1" \
	    "threadline: $program ended (SIGKILL), as it could never end by itself" >expected
	sed -E '2s/^(threadline: the cycle: thread )([12])( waits for mutex )([12])(, held by thread )([12])(; thread )\6( waits for mutex )([12])\5\2$/\1A\3M\5B\7B\8N\5A/' \
	    said >said.named
	same_bytes expected said.named || return 1
	read -r first mutex second other <<<"$(sed -En '2s/.*cycle: thread ([12]) waits for mutex ([12]), held by thread ([12]); .* mutex ([12]),.*/\1 \2 \3 \4/p' said)"
	[ "$first" != "$second" ] && [ "$mutex" != "$other" ] ||
		{ echo "not two threads and two mutexes:"; sed -n 2p said; return 1; }
	grep -qx "threadline: $program was ended by threadline in a deadlock: the run was cut short" err ||
		{ cat err; return 1; }
	xmllint --noout deadlock.svg
	for t in 1 2; do
		grep -q "<title>thread $t: waiting for a mutex ([12]), held by thread $((3 - t)), " deadlock.svg ||
			{ echo "no holder in thread $t's wait"; return 1; }
	done
	left_only deadlock.svg err expected out said said.named
}

@test "no deadlock is called where a thread sleeps, reads its input, or waits with a time limit" {
	printf '%s\n' "timed:main: timed out" "held:worker: got the mutex" >../expected
	for mode in timed held; do
		run --separate-stderr "$BIN/threadline" -o p.svg "$TRACED/slowwaits" "$mode"
		[ "$status" -eq 0 ] || { echo "$mode: $status: $stderr"; return 1; }
		[ "$output" = "$(sed -n "s/^$mode://p" ../expected)" ] || { echo "$mode: $output"; return 1; }
	done
	run --separate-stderr bash -c '(sleep 1; echo late) | "$BIN/threadline" -o p.svg "$TRACED/slowwaits" input'
	[ "$status" -eq 0 ] || { echo "input: $status: $stderr"; return 1; }
	[ "$output" = "$(printf 'main: read late\nworker: got the mutex')" ] || { echo "input: $output"; return 1; }
	# a semaphore that a signal's handler posts, a second after
	"$BIN/threadline" -o p.svg "$TRACED/slowwaits" signal >out 2>err </dev/null &
	tracer=$!
	for _ in $(seq 1200); do
		[ -s out ] && program=$(pgrep -P "$tracer") && break
		sleep 0.1
	done
	sleep 1
	kill -USR1 "$program"
	status=0
	wait "$tracer" || status=$?
	[ "$status" -eq 0 ] || { echo "signal: $status"; cat err; return 1; }
	[ "$(cat out)" = "$(printf 'main: waiting\nmain: posted')" ] || { echo "signal: $(cat out)"; return 1; }
	# a program that waits for a signal
	"$BIN/threadline" -o p.svg "$TRACED/threadkinds" forever >out 2>err </dev/null &
	tracer=$!
	for _ in $(seq 1200); do
		[ -s out ] && break
		sleep 0.1
	done
	sleep 1
	kill -TERM "$tracer"
	status=0
	wait "$tracer" || status=$?
	[ "$status" -eq 143 ] || { echo "forever: $status"; cat err; return 1; }
	! grep deadlock err || return 1
}

# A background job of a script starts with SIGINT and SIGQUIT ignored:
# env gives them back their default first.
@test "SIGTERM, SIGHUP, SIGINT and SIGQUIT sent to threadline reach the program, the run so far is drawn; SIGKILL of the program loses nothing" {
	for signal in TERM HUP INT QUIT; do
		env --default-signal=INT,QUIT "$BIN/threadline" -o picture.svg "$TRACED/threadkinds" forever \
		    >out 2>err </dev/null &
		tracer=$!
		for _ in $(seq 100); do
			[ -s out ] && [ -n "$(pgrep -P "$tracer")" ] && break
			sleep 0.05
		done
		program=$(pgrep -P "$tracer")
		kill -"$signal" "$tracer"
		status=0
		wait "$tracer" || status=$?
		[ "$status" -eq $((128 + $(kill -l "$signal"))) ] || { echo "$signal: $status"; cat err; return 1; }
		! kill -0 "$program" 2>/dev/null || { echo "$signal: the program still runs"; return 1; }
		[ "$(cat out)" = "main: forever" ]
		grep -q "killed by signal $(kill -l "$signal")" err || { cat err; return 1; }
		rm -f core*
		xmllint --noout picture.svg
		left_only err out picture.svg
		rm err out picture.svg
	done
	# --runs stops at the run the signal came in
	"$BIN/threadline" --runs 1000 "$TRACED/threadkinds" sleep >out 2>err </dev/null &
	tracer=$!
	sleep 0.5
	kill -TERM "$tracer"
	status=0
	wait "$tracer" || status=$?
	[ "$status" -eq 143 ] || { echo "--runs: status $status"; cat err; return 1; }
	[ "$(grep -c '^main: sleep$' out)" -lt 1000 ]
	left_only err out
	# SIGKILL of the program itself: what it recorded is still there
	"$BIN/runevents" -o ../events "$TRACED/threadkinds" forever >out 2>err </dev/null &
	tracer=$!
	for _ in $(seq 100); do
		[ -s out ] && [ -n "$(pgrep -P "$tracer")" ] && break
		sleep 0.05
	done
	kill -KILL "$(pgrep -P "$tracer")"
	status=0
	wait "$tracer" || status=$?
	[ "$status" -eq 137 ]
	has_event 0 line
	grep -qx 'end cut-short dropped 0' ../events
}

@test "^C at a terminal reaches the program once, not twice" {
	command -v python3 >/dev/null || { echo "python3 is not installed"; return 1; }
	run python3 - "$BIN/threadline" "$TRACED/threadkinds" <<'PY'
import os, pty, sys
pid, terminal = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "-o", "picture.svg", sys.argv[2], "interrupt"])
seen = b""
while b"waiting" not in seen:
    seen += os.read(terminal, 1024)
os.write(terminal, b"\x03")
while True:
    try:
        more = os.read(terminal, 1024)
    except OSError:
        break
    if not more:
        break
    seen += more
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
print(seen.decode("latin-1").replace("\r", ""))
PY
	[ "$status" -eq 0 ]
	[ "${lines[0]}" = 0 ]
	[[ "$output" == *"main: 1 interrupt"$'\n'* ]] || { echo "$output"; return 1; }
	xmllint --noout picture.svg
}

@test "descendants run without the recorder: a background child, an exec'd program" {
	recorded "$TRACED/threadkinds" child
	[ "$status" -eq 0 ]
	for _ in $(seq 100); do
		[ -s child.fds ] && break
		sleep 0.05
	done
	[ -s child.env ] || { echo "the child left no child.env"; return 1; }
	! grep -e THREADLINE -e libthreadline child.env || return 1
	! grep memfd: child.fds || { echo "a recorder descriptor reached the child"; return 1; }
	grep -qx 'end whole dropped 0' ../events
	recorded "$TRACED/threadkinds" exec
	printf 'main: exec\nexec'"'"'d\n' >../expected
	same_bytes ../expected out
	has_event 0 exec
	[ "$(awk '$3 == "line"' ../events | wc -l)" -eq 1 ]
}

@test "a statically linked program is refused before it runs, and says why" {
	run --separate-stderr "$BIN/threadline" "$BIN/threadkinds_static" cond
	[ "$status" -eq 126 ]
	[ -z "$output" ]
	[ "$stderr" = "threadline: $BIN/threadkinds_static: it is statically linked, so the recorder (a shared library) cannot be loaded into it; link it dynamically to trace it" ]
	left_only
}

@test "status, standard input and output pass through" {
	run "$BIN/threadline" sh -c 'exit 3'
	[ "$status" -eq 3 ]
	run --separate-stderr "$BIN/threadline" sh -c 'kill -TERM $$'
	[ "$status" -eq 143 ]
	[[ "$stderr" == *"threadline: sh was killed by signal 15 (Terminated): the run was cut short"* ]]
	# a write error the program reports is passed on as it is
	run --separate-stderr bash -c '"$BIN/threadline" "$TRACED/cellteam" >/dev/full'
	[ "$status" -eq 1 ]
	[ "${stderr_lines[0]}" = "cellteam: write error: No space left on device" ]
	run --separate-stderr "$BIN/threadline" "$TRACED/markboard" one
	[ "$status" -eq 255 ]
	[ "$output" = "Inserire almento 2 file come parametri." ]
	echo 7 | "$BIN/threadline" "$TRACED/numroll" list >out 2>err
	[ "$(wc -l <list)" -eq 7 ]
	# --runs gives the same input to every run
	printf 'one\ntwo\n' | "$BIN/threadline" --runs 3 sh -c 'cat; echo end' >out 2>err
	[ "$(cat out)" = "$(printf 'one\ntwo\nend\n%.0s' 1 2 3)" ]
}

@test "--runs streams standard input to the first run, keeps a copy up to 64 MiB for the others, and refuses a terminal" {
	# the first run starts on the first line, long before the input ends
	mkfifo ../input
	"$BIN/threadline" --runs 3 head -n 1 <../input >out 2>err &
	tracer=$!
	exec 7>../input
	echo hello >&7
	for _ in $(seq 1200); do
		kill -0 "$tracer" 2>/dev/null || break
		sleep 0.1
	done
	if kill -0 "$tracer" 2>/dev/null; then
		echo "the runs waited for the end of the input"
		exec 7>&-
		wait "$tracer"
		return 1
	fi
	exec 7>&-
	status=0
	wait "$tracer" || status=$?
	[ "$status" -eq 0 ] || { echo "status $status"; cat err; return 1; }
	[ "$(cat out)" = "$(printf 'hello\nhello\nhello')" ] || { echo "out: $(cat out)"; return 1; }
	# a file is given as it is to each run, from where it stood
	seq 5 >../numbers
	{ read -r _; "$BIN/threadline" --runs 2 sh -c 'cat; [ -f /proc/self/fd/0 ] && echo file'; } \
	    <../numbers >out 2>err
	[ "$(cat out)" = "$(printf '2\n3\n4\n5\nfile\n%.0s' 1 2)" ] || { echo "out: $(cat out)"; return 1; }
	rm ../numbers
	# an input past the bound ends threadline, the bound named
	run --separate-stderr bash -c 'yes | "$BIN/threadline" --runs 2 head -c 70000000 >/dev/null'
	[ "$status" -eq 125 ] || { echo "status $status: $stderr"; return 1; }
	[ "$stderr" = "threadline: standard input: longer than 64 MiB, the most that --runs keeps for the runs after the first" ] ||
		{ echo "$stderr"; return 1; }
	# a program that stops reading is not held up by an endless input
	run --separate-stderr bash -c 'yes | "$BIN/threadline" --runs 2 head -n 2'
	[ "$status" -eq 0 ] || { echo "status $status: $stderr"; return 1; }
	[ "$output" = "$(printf 'y\ny\ny\ny')" ] || { echo "$output"; return 1; }
	# a terminal is refused before anything runs
	command -v python3 >/dev/null || { echo "python3 is not installed"; return 1; }
	run python3 - "$BIN/threadline" <<'PY'
import os, pty, sys
pid, terminal = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1], "--runs", "2", "sh", "-c", "touch ran"])
seen = b""
while True:
    try:
        more = os.read(terminal, 1024)
    except OSError:
        break
    if not more:
        break
    seen += more
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
print(seen.decode().replace("\r", ""), end="")
PY
	[ "${lines[0]}" = 125 ] || { echo "$output"; return 1; }
	[ "${lines[1]}" = "threadline: --runs: standard input is a terminal, and each run needs the same input: give it a file or a pipe (</dev/null for none)" ] ||
		{ echo "$output"; return 1; }
	[ ! -e ran ] || { echo "the program ran"; return 1; }
	rm ../input
	left_only err out
}

@test "threadline's own failures: usage, --help, a missing program, an unwritable output" {
	run --separate-stderr "$BIN/threadline"
	[ "$status" -eq 125 ]
	[ "${stderr_lines[0]}" = "usage: threadline [-o FILE] [--json FILE] [--text[=FILE]] [--orders] [--runs K]" ]
	run --separate-stderr "$BIN/threadline" -x cellteam
	[ "$status" -eq 125 ]
	[ "${stderr_lines[0]}" = "threadline: -x: unknown option, or its FILE is missing" ]
	run --separate-stderr "$BIN/threadline" --runs 0 cellteam
	[ "$status" -eq 125 ]
	run --separate-stderr "$BIN/threadline" --json
	[ "$status" -eq 125 ]
	[ "${stderr_lines[0]}" = "threadline: --json: unknown option, or its FILE is missing" ]
	run --separate-stderr "$BIN/threadline" --help
	[ "$status" -eq 0 ]
	[ -z "$stderr" ]
	[[ "${lines[0]}" == "usage: threadline "* ]]
	run -127 --separate-stderr "$BIN/threadline" ./no-such-program
	[ "$stderr" = "threadline: ./no-such-program: No such file or directory" ]
	# an output that cannot be written is found before the program runs
	run --separate-stderr "$BIN/threadline" -o missing/p.svg sh -c 'touch ran'
	[ "$status" -eq 125 ]
	[ "$stderr" = "threadline: missing/p.svg: No such file or directory" ]
	left_only
}

@test "a failed run leaves an earlier picture, a link and its target, and a device as they were" {
	echo earlier >picture.svg
	echo target >target.svg
	ln -s target.svg link.svg
	for target in picture.svg link.svg /dev/null; do
		run -127 "$BIN/threadline" -o "$target" ./no-such-program
		run -126 "$BIN/threadline" -o "$target" /dev/null
	done
	[ "$(cat picture.svg)" = earlier ]
	[ -L link.svg ] || { echo "the link was replaced"; return 1; }
	[ "$(cat target.svg)" = target ] || { echo "the link's target changed"; return 1; }
	[ -c /dev/null ]
	left_only link.svg picture.svg target.svg
}

@test "outputs: a file replaced whole with its mode kept, a link followed, a /proc path replaced, a device and a pipe streamed" {
	echo target >target.svg
	chmod 600 target.svg
	ln -s target.svg link.svg
	ln -s new.svg dangling.svg
	for target in link.svg dangling.svg; do
		"$BIN/threadline" -o "$target" "$TRACED/cellsolo" >/dev/null 2>err || { cat err; return 1; }
		[ -L "$target" ] || { echo "$target: the link was replaced"; return 1; }
	done
	xmllint --noout target.svg new.svg
	[ "$(stat -c %a target.svg)" = 600 ] || { echo "mode $(stat -c %a target.svg), not 600"; return 1; }
	# a path through /proc that is no descriptor names a file: replaced whole
	echo earlier >app.svg
	"$BIN/threadline" -o /proc/self/cwd/app.svg "$TRACED/cellsolo" >/dev/null 2>err
	xmllint --noout app.svg
	"$BIN/threadline" -o /dev/null "$TRACED/cellsolo" >/dev/null 2>err
	[ -c /dev/null ]
	# standard output as a pipe: the program's output, then the picture
	"$BIN/threadline" -o /dev/stdout "$TRACED/cellsolo" 2>err | cat >piped
	"$TRACED/cellsolo" >expected
	head -c "$(wc -c <expected)" piped >piped.head
	same_bytes expected piped.head
	tail -c +"$(($(wc -c <expected) + 1))" piped | xmllint --noout -
	# and as a file, through each name of the descriptor: appended to,
	# never overwriting the program's output
	for name in /dev/stdout /dev/fd/1 /proc/self/fd/1 '/proc/$$/fd/1'; do
		rm -f redirected
		# shellcheck disable=SC2016 # $$ is the shell's that becomes threadline
		bash -c 'exec "$0" -o "$(eval echo "$1")" "$2"' "$BIN/threadline" "$name" \
		    "$TRACED/cellsolo" 2>err >redirected || { echo "$name"; cat err; return 1; }
		head -c "$(wc -c <expected)" redirected >redirected.head
		same_bytes expected redirected.head || { echo "$name"; return 1; }
		tail -c +"$(($(wc -c <expected) + 1))" redirected | xmllint --noout - ||
			{ echo "$name"; return 1; }
	done
	# a new file's mode is the usual one, under the umask
	(umask 027 && "$BIN/threadline" -o masked.svg "$TRACED/cellsolo" >/dev/null 2>err)
	[ "$(stat -c %a masked.svg)" = 640 ]
	rm masked.svg
	# a write error is reported, and no new file is left
	run --separate-stderr "$BIN/threadline" -o /dev/full "$TRACED/cellsolo"
	[ "$status" -eq 125 ]
	[ "${stderr_lines[-1]}" = "threadline: /dev/full: No space left on device" ]
	left_only app.svg dangling.svg err expected link.svg new.svg piped piped.head redirected \
	    redirected.head target.svg
}

@test "closed standard descriptors: no output of threadline takes their place, and the program finds them closed" {
	"$TRACED/cellsolo" >expected
	status=0
	"$BIN/threadline" -o picture.svg "$TRACED/cellsolo" >out 2>&- || status=$?
	[ "$status" -eq 0 ] || { echo "status $status"; return 1; }
	same_bytes expected out
	xmllint --noout picture.svg
	"$BIN/threadline" -o picture.svg sh -c '[ -e /proc/$$/fd/2 ] && echo open || echo closed' \
	    >out 2>&-
	[ "$(cat out)" = closed ] || { echo "the program found: $(cat out)"; return 1; }
	"$BIN/threadline" -o picture.svg sh -c '[ -e /proc/$$/fd/0 ] && echo open || echo closed' \
	    >out 2>err <&-
	[ "$(cat out)" = closed ] || { echo "the program found: $(cat out)"; return 1; }
	# --help into a closed standard output is a write error
	status=0
	"$BIN/threadline" --help >&- 2>err || status=$?
	[ "$status" -eq 125 ] || { echo "--help: status $status"; return 1; }
	[ "$(cat err)" = "threadline: standard output: Bad file descriptor" ] || { cat err; return 1; }
	# a name for a closed descriptor is refused before the program runs
	for name in /dev/stdout /dev/fd/9 /proc/self/fd/9; do
		status=0
		"$BIN/threadline" -o "$name" sh -c 'touch ran' >&- 2>err || status=$?
		[ "$status" -eq 125 ] || { echo "$name: status $status"; return 1; }
		[ "$(cat err)" = "threadline: $name: Bad file descriptor" ] || { cat err; return 1; }
		[ ! -e ran ] || { echo "$name: the program ran"; return 1; }
	done
	# nor the signals threadline ignores for itself
	grep SigIgn /proc/self/status >expected
	"$BIN/threadline" -o picture.svg grep SigIgn /proc/self/status >out 2>err
	same_bytes expected out
	left_only err expected out picture.svg
}

teardown() {
	if [ -n "${shared_folder:-}" ]; then
		chmod -R u+w "$shared_folder"
		rm -rf "$shared_folder"
	fi
}

# as_nobody COMMAND...: as the user nobody when run by root, else as it is.
as_nobody() {
	if [ "$(id -u)" -eq 0 ]; then
		setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
	else
		"$@"
	fi
}

@test "a target that cannot be replaced is found before the program runs" {
	command -v setpriv >/dev/null || { echo "setpriv (Debian package util-linux) is not installed"; return 1; }
	# a folder that another user can reach
	shared_folder=$(mktemp -d /tmp/threadline-target.XXXXXX)
	chmod 755 "$shared_folder"
	mkdir "$shared_folder/read-only"
	echo earlier >"$shared_folder/read-only/picture.svg"
	[ "$(id -u)" -eq 0 ] && chown -R nobody "$shared_folder/read-only"
	chmod 555 "$shared_folder/read-only"
	cases="read-only/picture.svg:Permission_denied"
	if [ "$(id -u)" -eq 0 ]; then
		# another user's file in a sticky folder that all may write
		mkdir "$shared_folder/sticky"
		chmod 1777 "$shared_folder/sticky"
		echo earlier >"$shared_folder/sticky/picture.svg"
		chmod 666 "$shared_folder/sticky/picture.svg"
		cases="$cases sticky/picture.svg:Operation_not_permitted"
	else
		echo "# the sticky folder needs a file of another user: run as root to test it" >&3
	fi
	for row in $cases; do
		target=$shared_folder/${row%%:*}
		status=0
		as_nobody "$BIN/threadline" -o "$target" sh -c "touch '$shared_folder/ran'" \
		    >out 2>err || status=$?
		[ "$status" -eq 125 ] || { echo "$row: status $status"; cat err; return 1; }
		reason=${row#*:}
		[ "$(cat err)" = "threadline: $target: ${reason//_/ }" ] || { echo "$row:"; cat err; return 1; }
		[ ! -e "$shared_folder/ran" ] || { echo "$row: the program ran"; return 1; }
		[ "$(cat "$target")" = earlier ] || { echo "$row: the target changed"; return 1; }
	done
}

@test "without O_TMPFILE: no new file exists until the run is over, then the picture replaces the target" {
	[ -n "${NOTMPFILE:-}" ] || { echo "NOTMPFILE names no library"; return 1; }
	echo earlier >picture.svg
	for way in unnamed named; do
		preload=
		[ "$way" = named ] && preload=$NOTMPFILE
		env LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
		    "$BIN/threadline" -o picture.svg "$TRACED/threadkinds" forever >out 2>err </dev/null &
		tracer=$!
		for _ in $(seq 2400); do
			[ -s out ] && break
			sleep 0.05
		done
		[ -s out ] || { echo "$way: the program never started"; kill "$tracer"; return 1; }
		unnamed=$(ls -l "/proc/$tracer/fd" | grep -c "$PWD/#" || true)
		left=$(ls -A)
		kill -TERM "$tracer"
		status=0
		wait "$tracer" || status=$?
		[ "$status" -eq 143 ] || { echo "$way: status $status"; cat err; return 1; }
		if [ "$way" = unnamed ]; then
			[ "$unnamed" -eq 1 ] || { echo "no unnamed file during the run"; return 1; }
		else
			[ "$unnamed" -eq 0 ] || { echo "an unnamed file in spite of the shim"; return 1; }
		fi
		[ "$left" = "$(printf 'err\nout\npicture.svg')" ] || { echo "$way: during the run: $left"; return 1; }
		xmllint --noout picture.svg || { echo "$way"; return 1; }
		left_only err out picture.svg
		echo earlier >picture.svg
	done
}

@test "a set-user-ID program the recorder cannot enter is refused before it runs" {
	cp "$TRACED/threadkinds" ../other-rights
	if [ "$(id -u)" -eq 0 ]; then
		chown nobody ../other-rights
		chmod 4755 ../other-rights
	else
		# set-group-ID to a group of ours that is not our own group
		group=$(id -G | tr ' ' '\n' | grep -vx "$(id -g)" | head -n 1)
		[ -n "$group" ] ||
			{ echo "needs root, or a second group to make a set-group-ID program"; return 1; }
		chgrp "$group" ../other-rights
		chmod 2755 ../other-rights
	fi
	run --separate-stderr "$BIN/threadline" -o picture.svg ../other-rights cond
	[ "$status" -eq 126 ] || { echo "status $status: $stderr"; return 1; }
	[ -z "$output" ] || { echo "it ran: $output"; return 1; }
	[ "$stderr" = "threadline: ../other-rights: it runs with other rights than yours (set-user-ID, set-group-ID or capabilities), so the system does not load the recorder into it; trace a copy without them" ] ||
		{ echo "$stderr"; return 1; }
	left_only
}
