#!/usr/bin/env bats
# threadline's views of real runs: the trace events as Perfetto reads
# them, the text form in time order, a picture that stays small at 1024
# threads, and states that tell what the threads really did.

load ../../../../tests/lib/common

setup() {
	enter_workdir
	# Under the sanitizers, threadline is sanitized and the programs it
	# traces are plain builds (traced/), as the recorder must be.
	export TRACED="${TRACED:-$BIN}"
}

# facts TRACE.json [LINES]: the trace checked against the trace-event
# format, and what it holds (trace_json.py) left in ./facts.
facts() {
	python3 "$BATS_TEST_DIRNAME/trace_json.py" "$@" >facts || { cat facts; return 1; }
}

# at_least NAME... MINIMUM / at_most NAME... MAXIMUM: a number in ./facts.
at_least() {
	local minimum=${*: -1} key="${*:1:$#-1}"
	awk -v key="$key" -v least="$minimum" '
	    index($0, key " ") == 1 { found = 1; if ($NF + 0 < least + 0) bad = 1 }
	    END { exit !(found && !bad) }' facts ||
		{ echo "expected $key >= $minimum:"; cat facts; return 1; }
}
at_most() {
	local maximum=${*: -1} key="${*:1:$#-1}"
	awk -v key="$key" -v most="$maximum" '
	    index($0, key " ") == 1 { found = 1; if ($NF + 0 > most + 0) bad = 1 }
	    END { exit !(found && !bad) }' facts ||
		{ echo "expected $key <= $maximum:"; cat facts; return 1; }
}

@test "--json of cellteam: events Perfetto reads, an arrow per creation and per join, the lines as printed" {
	local prefix
	for prefix in "" "taskset -c $(first_cpu)"; do
		$prefix "$BIN/threadline" --json run.json "$TRACED/cellteam" >out 2>err ||
			{ echo "$prefix: status $?"; cat err; return 1; }
		facts run.json lines
		grep -qx 'threads 101' facts && grep -qx 'flows create 100' facts &&
		    grep -qx 'flows join 100' facts || { echo "$prefix:"; cat facts; return 1; }
		same_bytes out lines
	done
	# Pinned to one CPU, every running state says so, and the summary.
	! grep '^cpus ' facts | grep -vq ' 0$' || { grep '^cpus ' facts; return 1; }
	grep -qx 'threadline: ran on CPU 0' err
}

@test "--text: one line per event in time order, each printed line escaped as C writes it" {
	"$BIN/threadline" --text=events "$TRACED/tracedemo" >out 2>err || { cat err; return 1; }
	[ "$(head -c 14 events)" = "# threadline: " ]
	grep -v '^#' events >rows
	# time, CPU, thread, event, details
	run -1 grep -Evn '^ *[0-9]+\.[0-9]{3} +(-|[0-9]+) (main|[0-9]+) +[a-z-]+( .*)?$' rows
	[ -z "$output" ] || { echo "$output"; echo "rows of another shape"; return 1; }
	awk '$1 + 0 < last { print "line " NR " goes back in time"; bad = 1 } { last = $1 + 0 }
	    END { exit bad }' rows
	grep -q '^ *[0-9.]* *[-0-9]* main *load$' rows
	grep -q '^ *[0-9.]* *[-0-9]* main *process-exit *status 0$' rows
	# The printed lines, their escapes undone, are the output.
	python3 -c '
import codecs, sys
out = b""
for row in open("rows", encoding="ascii"):
    if row.split()[3] == "line":
        quoted = row[row.index("\"") + 1:row.rindex("\"")]
        out += codecs.escape_decode(quoted.encode("ascii"))[0]
sys.stdout.buffer.write(out)' >lines
	LC_ALL=C sort out >out.sorted
	LC_ALL=C sort lines >lines.sorted
	same_bytes out.sorted lines.sorted
	grep -q '"\\xb0 & <tag> \\"quoted\\"\\n"$' rows
	[ "$(tail -n 1 events | cut -c 1-9)" = "# end at " ]
}

@test "--text: two runs of a one-thread program are the same once the time and CPU are cut off" {
	"$BIN/threadline" --text=first "$TRACED/cellsolo" >/dev/null 2>err || { cat err; return 1; }
	"$BIN/threadline" --text=second "$TRACED/cellsolo" >/dev/null 2>err || { cat err; return 1; }
	grep -v '^# end at ' first | cut -c 19- >first.cut
	grep -v '^# end at ' second | cut -c 19- >second.cut
	same_bytes first.cut second.cut
	[ "$(grep -c ' line ' first.cut)" -eq "$("$TRACED/cellsolo" | wc -l)" ]
}

@test "markboard on 1024 lists: a picture of a few MB, every lane named after its routine, the whole command line in its title" {
	local i
	for i in $(seq 1 1024); do
		echo "$i" >"list$i"
	done
	"$BIN/threadline" -o big.svg --json big.json --save big.run "$TRACED/markboard" list* \
	    >out 2>err || { echo "status $?"; cat err; return 1; }
	xmllint --noout big.svg
	local size
	size=$(wc -c <big.svg)
	echo "picture: $size bytes"
	[ "$size" -lt 4000000 ]
	# A lane for each of the 1024 workers, named after its start routine.
	lanes=$(grep -c '>thread [0-9]* ([a-z_:]*)</text>$' big.svg)
	[ "$lanes" -eq 1024 ] || { echo "$lanes lanes"; return 1; }
	[ "$(grep -c '>thread [0-9]* (sort)</text>$' big.svg)" -eq 1024 ] || return 1
	grep -q '>main</text>$' big.svg
	# The heading is two lines at most; every argument is in the title.
	[ "$(grep -c '^<text x="12" y="[0-9.]*" font-size="1[16]"' big.svg)" -le 2 ] || return 1
	[ "$(sed -n '/^<title>threadline: /p' big.svg | grep -o 'list[0-9]*' | wc -l)" -eq 1024 ]
	facts big.json
	grep -qx "threads $((lanes + 1))" facts
	grep -qx "threadline: $((lanes + 1)) threads (main, $lanes workers), at most [0-9]* alive at once" err
	# Drawn by several threads, the lanes are the same bytes as drawn by one.
	[ "$(nproc)" -ge 2 ] || { echo "needs two CPUs to draw on, has $(nproc)"; return 1; }
	local cpu
	cpu=$(first_cpu) || return 1
	taskset -c "$cpu" "$BIN/threadline" --load big.run -o one.svg 2>/dev/null || return 1
	same_bytes big.svg one.svg
}

@test "a condition wait is drawn as a wait, gives its mutex up, and a sleep is asleep" {
	"$BIN/threadline" -o run.svg --json run.json "$TRACED/waitdemo" condition >out 2>err ||
		{ cat err; return 1; }
	[ "$(cat out)" = done ]
	facts run.json
	# The worker waits about 20 ms for main, which sleeps that long.
	at_least time thread_1 waiting_on_a_condition 15000
	at_most time thread_1 running 5000
	at_least time main asleep 15000
	at_most time main running 5000
	grep -qx 'threadline: 1 mutex, 2 acquisitions, 0 failed trylocks, at most 1 holder at once, waited [0-9.]* us' err
	grep -qx 'threadline: 1 condition wait (waited [0-9.]* us), 1 signal, 0 broadcasts' err
	grep -q '<title>thread 1: waiting on a condition (1), [0-9.]* µs' run.svg
	xmllint --noout run.svg
}

@test "a failed trylock, a fatal signal and a thread alive at exit are each shown where they happened" {
	local mode expected_status summary title instant
	while read -r mode expected_status instant summary; do
		run -"$expected_status" --separate-stderr "$BIN/threadline" -o "$mode.svg" \
		    --json "$mode.json" "$TRACED/waitdemo" "$mode"
		echo "$stderr" >"$mode.err"
		grep -qx "threadline: $summary" "$mode.err" ||
			{ echo "$mode: no '$summary' in:"; cat "$mode.err"; return 1; }
		xmllint --noout "$mode.svg"
		facts "$mode.json"
		[ "$instant" = - ] || grep -qx "instant thread_1 $instant 1" facts ||
			{ echo "$mode: no $instant"; cat facts; return 1; }
	done <<-'EOF'
		trylock 0 failed_trylock 1 mutex, 1 acquisition, 1 failed trylock, at most 1 holder at once, waited [0-9.]* us
		crash 139 fatal_signal thread 1 was struck by signal 11 (SIGSEGV, Segmentation fault) at [0-9.]* us
		leave 0 - 2 threads (main, 1 worker), at most 2 alive at once, 1 still alive at the end
	EOF
	grep -q '<title>thread 1: failed trylock of mutex 1 at [0-9.]* µs</title>' trylock.svg
	grep -q '<title>thread 1: struck by signal 11 (SIGSEGV, Segmentation fault) at [0-9.]* µs</title>' crash.svg
	grep -q '<title>thread 1 ([a-z_]*): created by main at [0-9.]* µs, seen from [0-9.]* µs, still alive at the end' leave.svg
	# The sleeper left behind is drawn asleep to the end, not running.
	facts leave.json
	at_least time thread_1 asleep 5000
	at_most time thread_1 running 5000
}

@test "the manual page renders without a warning and has every section" {
	command -v man >/dev/null || { echo "man (man-db) is not installed"; return 1; }
	local page=$BATS_TEST_DIRNAME/../../../../man/threadline.1 section
	LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >out 2>err
	[ ! -s err ] || { cat err; return 1; }
	! LC_ALL=C grep -n '[^ -~	]' "$page" || { echo "bytes outside ASCII in the page"; return 1; }
	for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES "SEE ALSO"; do
		grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || { echo "no section $section"; return 1; }
	done
	# Each option as roff writes it: \-o, \-\-json, ...
	for option in -o --json --text --orders --runs --help; do
		grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$page" ||
			{ echo "option $option is not described"; return 1; }
	done
}
