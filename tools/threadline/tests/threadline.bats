#!/usr/bin/env bats
# threadline: the traced program must behave exactly as untraced, and
# the trace and the picture must tell what its threads really did.

load ../../../tests/lib/common
load ../../../matrix/tests/cellteam_check

setup() {
	enter_workdir
	if [ -n "${SANITIZE:-}" ]; then
		skip "a preloaded recorder and the -fsanitize=$SANITIZE runtime cannot share a process"
	fi
}

# traced PROGRAM [ARGUMENT...]: one traced run; stdin from ./in if there is one.
traced() {
	local input=/dev/null
	[ -e in ] && input=in
	"$BIN/threadline" --trace trace -o picture.svg "$@" <"$input" >out 2>err
}

# The lines the trace holds, in the order they reached standard output.
replayed_stdout() {
	awk '$3 == "line"' trace | sort -s -n -k4,4 | cut -d' ' -f5- |
	    while IFS= read -r line; do printf '%b' "$line"; done
}

# check_trace EXPECTED_COUNTS: the trace keeps every rule and has these counts.
check_trace() {
	sort -s -n -k1,1 trace >trace.sorted
	awk -f "$BATS_TEST_DIRNAME/trace_rules.awk" trace.sorted >rules ||
		{ cat rules; return 1; }
	[ "$(cat rules)" = "$1" ] || { echo "counts: $(cat rules), expected: $1"; return 1; }
	replayed_stdout >replayed
	same_bytes out replayed || { echo "the trace's lines are not the output"; return 1; }
}

# The rules every cellteam output obeys, as in matrix/tests/cellteam.bats.
# cellteam_runs COUNT [COMMAND PREFIX...]
cellteam_runs() {
	local count=$1 run
	shift
	write_cellteam_expected
	for run in $(seq 1 "$count"); do
		"$@" "$BIN/threadline" --trace trace -o picture.svg "$BIN/cellteam" </dev/null >out 2>err ||
			{ echo "run $run: status $?"; cat err; return 1; }
		check_cellteam_output out || { echo "run $run"; return 1; }
		check_trace "creations 100 joins 100 workers 100 acquisitions 0 mutexes 0" ||
			{ echo "run $run"; return 1; }
		grep -q '^threadline: 101 threads (main and 100 workers), at most [0-9]* alive at once$' err &&
		grep -q '^threadline: [0-9]* of 100 workers printed before their own creation line$' err ||
			{ echo "run $run: summary:"; cat err; return 1; }
	done
}

@test "traced cellteam: output keeps its rules, 100 creations and joins, each worker inside its span" {
	cellteam_runs 15
}

@test "traced cellteam keeps the same rules on one CPU" {
	cellteam_runs 8 taskset -c 0
}

# sumguard_runs COUNT [COMMAND PREFIX...]
sumguard_runs() {
	local count=$1 run
	shift
	[ -x "$BIN/sumguard" ] || skip "sumguard is not built"
	printf 'Sum =  100.000000 \n' >expected
	for run in $(seq 1 "$count"); do
		"$@" "$BIN/threadline" --trace trace -o picture.svg "$BIN/sumguard" </dev/null >out 2>err ||
			{ echo "run $run: status $?"; cat err; return 1; }
		same_bytes expected out || { echo "run $run"; return 1; }
		check_trace "creations 4 joins 4 workers 4 acquisitions 4 mutexes 1" ||
			{ echo "run $run"; return 1; }
		grep -q '^threadline: 1 mutex, 4 acquisitions, .*, at most 1 holder at once$' err ||
			{ echo "run $run: summary:"; cat err; return 1; }
	done
}

@test "traced sumguard: four acquisitions of the one mutex, never two holders" {
	sumguard_runs 15
}

@test "traced sumguard keeps them on one CPU" {
	sumguard_runs 8 taskset -c 0
}

@test "traced markboard: its lines, its table and its status are those of an untraced run" {
	[ -x "$BIN/markboard" ] || skip "markboard is not built"
	seq 0 2 9999 >evens
	seq 0 3 9999 >threes
	"$BIN/markboard" evens threes >untraced.out
	mv out.txt untraced.table
	traced "$BIN/markboard" evens threes
	same_bytes untraced.table out.txt
	LC_ALL=C sort out >traced.sorted
	LC_ALL=C sort untraced.out >untraced.sorted
	same_bytes untraced.sorted traced.sorted
	check_trace "creations 2 joins 2 workers 2 acquisitions 0 mutexes 0"
	grep -q '^threadline: 0 of 2 workers printed before their own creation line$' err
	# The 0xB0 byte of the creation line becomes the character itself.
	grep -q 'Creazione del thread n° 0' picture.svg
	xmllint --noout picture.svg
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
	[ "$(query 'count(//*[not(contains(" svg g title desc rect line circle ellipse polyline polygon path text tspan ", concat(" ", local-name(), " ")))])')" -eq 0 ] ||
		{ echo "$svg: elements that are no SVG shapes, text or groups"; return 1; }
	[ "$(query 'boolean(/*/@width > 0 and /*/@height > 0 and /*/@viewBox)')" = true ] ||
		{ echo "$svg: no positive width, height and a viewBox"; return 1; }
	[ "$(query 'count(//@*[contains(" x y cx cy r x1 y1 x2 y2 width height stroke-width font-size ", concat(" ", local-name(), " "))][string(number(.)) = "NaN"])')" -eq 0 ] ||
		{ echo "$svg: a coordinate or size that is no number"; return 1; }
}

@test "the picture is an SVG drawing that a renderer can draw" {
	seq 1 20 >list1
	seq 5 30 >list2
	for run in cellteam sumguard "markboard list1 list2" tracedemo; do
		set -- $run
		program=$1
		shift
		"$BIN/threadline" -o "$program.svg" "$BIN/$program" "$@" >/dev/null 2>err ||
			{ echo "$program: status $?"; cat err; return 1; }
		check_svg "$program.svg" || { echo "$program"; return 1; }
	done
}

@test "a program without threads gives a one-lane picture and its own output" {
	"$BIN/cellsolo" >expected
	traced "$BIN/cellsolo"
	same_bytes expected out
	[ "$(grep -c '^thread ' trace)" -eq 1 ]
	grep -q '^thread 0 -1 main$' trace
	[ "$(grep -c 'text-anchor="end">main</text>' picture.svg)" -eq 1 ]
	! grep -q 'text-anchor="end">thread ' picture.svg
	grep -q '^threadline: 1 thread (main only)$' err
	xmllint --noout picture.svg
}

@test "every output call is seen, the 0xB0 byte and XML's special characters survive" {
	traced "$BIN/tracedemo"
	printf 'start 1\n\260 & <tag> "quoted"\n' >expected.head
	head -n 2 out >out.head
	same_bytes expected.head out.head
	sed -n '3,4p' out | LC_ALL=C sort >workers.out
	printf '%s\n' 'worker 0: fwrite under lock' 'worker 1: putchar, fputs and puts under trylock' >workers.expected
	same_bytes workers.expected workers.out
	[ "$(tail -n 1 out)" = "no line feed" ]
	check_trace "creations 2 joins 2 workers 2 acquisitions 2 mutexes 1"
	grep -q '^[0-9]* 2 exit$' trace	# the worker's pthread_exit
	grep -q '^[0-9]* 0 exit$' trace	# and main's
	! grep -q 'standard error' trace
	grep -q '<title>° &amp; &lt;tag&gt; &quot;quoted&quot; (main' picture.svg
	grep -q '<title>no line feed (no line feed) (main' picture.svg
	xmllint --noout picture.svg
}

@test "status, standard input and output pass through; the picture is named after the program" {
	run "$BIN/threadline" sh -c 'exit 3'
	[ "$status" -eq 3 ]
	run "$BIN/threadline" sh -c 'kill -TERM $$'
	[ "$status" -eq 143 ]
	[[ "$output" == *"threadline: sh left no trace: it was killed by signal 15 (Terminated)"* ]]
	# a write error the program reports is passed on as it is
	run --separate-stderr bash -c '"$BIN/threadline" "$BIN/cellteam" >/dev/full'
	[ "$status" -eq 1 ]
	[ "${stderr_lines[0]}" = "cellteam: write error: No space left on device" ]
	if [ -x "$BIN/markboard" ]; then
		run --separate-stderr "$BIN/threadline" "$BIN/markboard" one
		[ "$status" -eq 255 ]
		[ "$output" = "Inserire almento 2 file come parametri." ]
	fi
	if [ -x "$BIN/numroll" ]; then
		echo 7 | "$BIN/threadline" "$BIN/numroll" list >out 2>err
		[ "$(wc -l <list)" -eq 7 ]
		grep -qx 'threadline: picture written to numroll.threadline.svg' err
		xmllint --noout numroll.threadline.svg
	fi
}

@test "threadline's own failures: usage, a missing program, an unwritable picture" {
	run --separate-stderr "$BIN/threadline"
	[ "$status" -eq 125 ]
	[ "$stderr" = "usage: threadline [-o FILE] [--trace FILE] PROGRAM [ARGUMENT...]" ]
	run --separate-stderr "$BIN/threadline" -x cellteam
	[ "$status" -eq 125 ]
	run -127 --separate-stderr "$BIN/threadline" ./no-such-program
	[ "$status" -eq 127 ]
	[ "$stderr" = "threadline: ./no-such-program: No such file or directory" ]
	[ ! -e no-such-program.threadline.svg ]
	# the picture is checked before the program runs, so it does not run
	run --separate-stderr "$BIN/threadline" -o missing/p.svg sh -c 'touch ran'
	[ "$status" -eq 125 ]
	[ "$stderr" = "threadline: missing/p.svg: No such file or directory" ]
	[ ! -e ran ]
}
