#!/usr/bin/env bats
# threadline --orders and --runs: the order rules the README gives for
# cellteam, sumguard and markboard come out of the tool in every run, a
# race is shown as free, and no run of any program shows an order that
# its synchronization forbids.

load ../../../../tests/lib/common

setup() {
	enter_workdir
	export TRACED="${TRACED:-$BIN}"	# plain builds of the traced programs under the sanitizers
	export LC_ALL=C
}

# orders [PREFIX...] -- [OPTION...] PROGRAM [ARGUMENT...]: threadline
# --orders on a program, its standard input from ./in if there is one;
# the report in ./orders, its table in ./table (orders_table.awk).
orders() {
	local prefix=() input=/dev/null
	while [ "$1" != -- ]; do
		prefix+=("$1")
		shift
	done
	shift
	[ -e in ] && input=in
	"${prefix[@]}" "$BIN/threadline" --orders "$@" <"$input" >out 2>orders ||
		{ echo "threadline --orders $*: status $?"; cat orders; return 1; }
	awk -f "$BATS_TEST_DIRNAME/orders_table.awk" orders >table
	[ -s table ] || { echo "no table:"; cat orders; return 1; }
}

# expect_line TEXT: the report holds this line.
expect_line() {
	grep -qxF "$1" orders || { echo "missing: $1"; cat orders; return 1; }
}

# The rules of cellteam's README paragraph, on one table.
check_cellteam_orders() {
	awk -F'\t' '
	function fail(what) { print "rule broken: " what; bad = 1 }
	{ text[$1] = $7; thread[$1] = $2; after[$1] = $3; after_why[$1] = $4
	  before[$1] = $5; before_why[$1] = $6 }
	$7 ~ /^MATRIX MAIN THREAD: thread [0-9]+ created$/ { split($7, w, " "); created[w[5]] = $1 }
	$7 ~ /^MATRIX MAIN THREAD: child [0-9]+ has joined$/ { split($7, w, " "); joined[w[5]] = $1 }
	$7 ~ /^MATRIX THREAD [0-9]+: processing/ { n = $7; sub(/^MATRIX THREAD /, "", n); sub(/:.*/, "", n); processing[n] = $1 }
	$7 ~ /^MATRIX THREAD [0-9]+: complete$/ { n = $7; sub(/^MATRIX THREAD /, "", n); sub(/:.*/, "", n); complete[n] = $1 }
	END {
		if (NR != 433) fail(NR " lines")
		for (n = 0; n < 100; n++) {
			c = created[n]; j = joined[n]; p = processing[n]; d = complete[n]
			# the creation lines and the join lines come in rising order
			if (n > 0 && (after[c] != created[n - 1] || after_why[c] != "same thread"))
				fail("thread " n " created: after " after[c] " (" after_why[c] ")")
			if (n > 0 && (before[joined[n - 1]] != j || before_why[joined[n - 1]] != "same thread"))
				fail("child " n - 1 " has joined: before " before[joined[n - 1]])
			# processing before complete, and complete before its join
			if (before[p] != d || before_why[p] != "same thread")
				fail("worker " n " processing: before " before[p] " (" before_why[p] ")")
			if (before[d] != j || before_why[d] != "main joined thread " n + 1)
				fail("worker " n " complete: before " before[d] " (" before_why[d] ")")
			# never before the previous creation line, and free of its own:
			# bounded by line n - 1, not n, and the creation line n is not
			# after it either (its latest forced predecessor is line n - 1)
			previous = n > 0 ? created[n - 1] : 22
			if (after[p] != previous || after_why[p] != "main created thread " n + 1)
				fail("worker " n " processing: after " after[p] " (" after_why[p] ")")
		}
		# every join after the last creation
		if (before[created[99]] != joined[0] || before_why[created[99]] != "same thread")
			fail("thread 99 created: before " before[created[99]])
		exit bad
	}' table
}

# RULE_RUNS raises the count of runs for the stress run.
@test "cellteam: each order rule of the README is found by --orders in every run" {
	for run in $(seq 1 "${RULE_RUNS:-12}"); do
		orders -- "$TRACED/cellteam" && check_cellteam_orders || { echo "run $run"; return 1; }
		expect_line "threadline: never move, the same place in every run with these lines: lines 1-22, 422-433 (34 of 433)"
		expect_line "threadline: may come in any order among themselves: the 200 lines of threads 1-100, each thread's own in order"
	done
	for run in $(seq 1 $(("${RULE_RUNS:-12}" / 3))); do
		orders taskset -c "$(first_cpu)" -- "$TRACED/cellteam" && check_cellteam_orders ||
			{ echo "pinned run $run"; return 1; }
	done
}

# The rules of markboard's README paragraph for N lists, on one table.
check_markboard_orders() {
	awk -F'\t' -v lists="$1" '
	function fail(what) { print "rule broken: " what; bad = 1 }
	{ after[$1] = $3; after_why[$1] = $4; before[$1] = $5; before_why[$1] = $6 }
	$7 ~ /^Creazione del thread n.* [0-9]+$/ { n = $7; sub(/.* /, "", n); created[n] = $1 }
	$7 ~ /^Join completato con il thread [0-9]+, status = 0$/ { split($7, w, " "); n = w[6]; sub(/,/, "", n); joined[n] = $1 }
	$7 ~ /^Gestisco il file: / { handling[$2 - 1] = $1 }
	$7 ~ /^Thread [0-9]+: ho terminato$/ { split($7, w, " "); n = w[2]; sub(/:/, "", n); ended[n] = $1 }
	END {
		if (NR != 4 * lists) fail(NR " lines")
		for (n = 0; n < lists; n++) {
			c = created[n]; j = joined[n]; h = handling[n]; e = ended[n]
			if (n > 0 && (after[c] != created[n - 1] || after_why[c] != "same thread"))
				fail("creation " n ": after " after[c])
			if (n > 0 && (before[joined[n - 1]] != j || before_why[joined[n - 1]] != "same thread"))
				fail("join " n - 1 ": before " before[joined[n - 1]])
			if (after[h] != c || after_why[h] != "main created thread " n + 1)
				fail("worker " n " file line: after " after[h] " (" after_why[h] ")")
			if (before[h] != e || before_why[h] != "same thread")
				fail("worker " n " file line: before " before[h])
			# its end before its own join, and free of the joins before it
			if (before[e] != j || before_why[e] != "main joined thread " n + 1)
				fail("worker " n " end: before " before[e] " (" before_why[e] ")")
		}
		# every join after the last creation line: main prints them in
		# that order, but a creation line comes before its creation, so
		# the first line of the last worker may come between them
		last = created[lists - 1]
		if (!(before[last] == joined[0] && before_why[last] == "same thread") &&
		    !(before[last] == handling[lists - 1] && before_why[last] == "main created thread " lists))
			fail("last creation: before " before[last] " (" before_why[last] ")")
		exit bad
	}' table
}

@test "markboard: each order rule of the README is found by --orders in every run" {
	local lists=() i
	for i in $(seq 1 12); do
		echo 200 | "$TRACED/numroll" "list$i" >/dev/null
		lists+=("list$i")
	done
	for run in $(seq 1 "${RULE_RUNS:-8}"); do
		orders -- "$TRACED/markboard" "${lists[@]}" && check_markboard_orders 12 ||
			{ echo "run $run"; return 1; }
		expect_line "threadline: may come in any order among themselves: the 24 lines of threads 1-12, each thread's own in order"
	done
	orders taskset -c "$(first_cpu)" -- "$TRACED/markboard" "${lists[@]}" && check_markboard_orders 12
}

@test "sumguard's one line after every join, against a race of two lines that are free" {
	for run in $(seq 1 "${RULE_RUNS:-10}"); do
		orders -- "$TRACED/sumguard"
		expect_line "threadline: never move, the same place in every run with these lines: line 1 (1 of 1)"
		expect_line "threadline: after the end of every other thread, in every run with these lines: line 1"
	done
	orders -- "$TRACED/ordersdemo" race
	# Neither worker line is bounded by the other; main's line after both.
	awk -F'\t' '$7 ~ /^(first|second): here$/ && $3 != "-" { print; bad = 1 } END { exit bad }' table
	expect_line "threadline: may come in any order among themselves: the 2 lines of threads 1-2, each thread's own in order"
	expect_line "threadline: after the end of every other thread, in every run with these lines: line 3"
	expect_line "threadline: of 3 pairs of lines, 2 keep their order in every run with these lines, 1 is left to the scheduler"
}

@test "a handoff by condition variable is this run's, one by a semaphore's count holds in every run" {
	for run in $(seq 1 5); do
		orders -- "$TRACED/ordersdemo" handoff
		# the worker's line came after its wakeup: all of it is this run's
		awk -F'\t' '$7 == "worker: going" && !($9 == "this" && $3 == 1 &&
		    $4 == "mutex 1 released by main, taken by thread 1") { print; bad = 1 }
		    END { exit bad }' table || { cat orders; return 1; }
		grep -qE "depends on this run: thread 1 (woke from condition variable 1|took mutex 1, which other threads take too)$" orders ||
			{ cat orders; return 1; }
		orders -- "$TRACED/ordersdemo" post
		awk -F'\t' '$7 == "worker: posted to" && !($9 == "every" && $3 == 1 &&
		    $4 == "semaphore 1 posted by main, needed by thread 1") { print; bad = 1 }
		    END { exit bad }' table || { cat orders; return 1; }
		expect_line "threadline: never move, the same place in every run with these lines: lines 1-2 (2 of 2)"
	done
}

# hold_claims [PREFIX...] -- MODE: threadline --orders on one run of
# ordersdemo MODE, then the claims held to RERUNS plain reruns of it
# (claims_check.py), with the same prefix.
hold_claims() {
	local prefix=()
	while [ "$1" != -- ]; do
		prefix+=("$1")
		shift
	done
	shift
	command -v python3 >/dev/null || { echo "python3 is not installed"; return 1; }
	orders "${prefix[@]}" -- "$TRACED/ordersdemo" "$1" || return 1
	rm -f rerun.*
	for i in $(seq 1 "${RERUNS:-30}"); do
		"${prefix[@]}" "$TRACED/ordersdemo" "$1" >"rerun.$i" || return 1
	done
	python3 "$BATS_TEST_DIRNAME/claims_check.py" orders rerun.* ||
		{ echo "ordersdemo $1 ${prefix[*]}:"; cat orders; return 1; }
}

# The rows of ./table whose text matches PATTERN say "holds" HOLDS.
expect_holds() {
	awk -F'\t' -v pattern="$1" -v holds="$2" '
	    $7 ~ pattern { seen = 1; if ($9 != holds) { print "holds " $9 ": " $0; bad = 1 } }
	    END { exit bad || !seen }' table || { echo "no row $1 holding $2"; cat orders; return 1; }
}

@test "what plain reruns move is never called fixed: a signal's handler, items shared under a mutex, a race won, threads made by threads" {
	local mode pinned
	for pinned in "" "taskset -c $(first_cpu)"; do
		for mode in signal counter won nested pingpong twoposts race; do
			# shellcheck disable=SC2086
			hold_claims $pinned -- "$mode" || return 1
			case $mode in
			signal)
				expect_holds '^worker: line' every || return 1
				if grep -q 'handler: signal' table; then
					expect_holds '^handler: signal$' this || return 1
					grep -qF "depends on this run: printed by a handler of signal 10, which may run at any time" orders ||
						{ cat orders; return 1; }
				fi ;;
			counter)
				expect_holds ' took item ' this || return 1
				expect_line "threadline: no line has the same place in every run with these lines" ;;
			won)
				expect_holds ' won$' this || return 1
				expect_line "threadline: never move, the same place in every run with these lines: line 1 (1 of 3)" ;;
			nested)
				expect_holds '^child of ' every || return 1
				expect_line "threadline: never move, the same place in every run with these lines: line 3 (1 of 3)" ;;
			pingpong)
				expect_line "threadline: never move, the same place in every run with these lines: lines 1-7 (7 of 7)" ;;
			twoposts)
				expect_line "threadline: never move, the same place in every run with these lines: lines 1-3 (3 of 3)"
				awk -F'\t' '$1 == 3 && $7 == "worker: took both" && $3 == 2 { ok = 1 } END { exit !ok }' table ||
					{ cat orders; return 1; } ;;
			esac
		done
	done
}

@test "--runs matches lines by text and thread role: a child made by a worker is never absent" {
	orders -- --runs 12 "$TRACED/ordersdemo" nested
	awk -F'\t' '$8 ~ /absent/ { print; bad = 1 } END { exit bad }' table || { cat orders; return 1; }
	expect_holds '^child of ' every
	orders taskset -c "$(first_cpu)" -- --runs 6 "$TRACED/ordersdemo" nested
	awk -F'\t' '$8 ~ /absent/ { print; bad = 1 } END { exit bad }' table || { cat orders; return 1; }
}

# ORDER_RUNS raises the count for the stress run.
@test "--runs: every program over many runs, also on one CPU, with no forbidden order in any" {
	local runs=${ORDER_RUNS:-25}
	echo 200 | "$TRACED/numroll" one >/dev/null
	echo 300 | "$TRACED/numroll" two >/dev/null
	echo 7 >in
	while read -r -a command; do
		local prefix=()
		if [ "${command[0]}" = pinned ]; then
			prefix=(taskset -c "$(first_cpu)")
			command=("${command[@]:1}")
		fi
		command[0]=$TRACED/${command[0]}
		orders "${prefix[@]}" -- --runs $runs "${command[@]}" || return 1
		! grep -q 'error of the recorder' orders || { cat orders; return 1; }
		grep -q "^threadline: in $runs runs alike: " orders ||
			{ echo "${command[*]}: the runs were not compared"; cat orders; return 1; }
	done <<-EOF
		cellteam
		pinned cellteam
		cellsolo
		sumguard
		pinned sumguard
		sumsolo
		numroll list
		markboard one two
		pinned markboard one two
		ordersdemo race
		ordersdemo handoff
		ordersdemo post
	EOF
	# the race's two lines are free, and each run put them somewhere in 1-2
	orders -- --runs 10 "$TRACED/ordersdemo" race
	awk -F'\t' '$2 != "main" && $8 !~ /^(1|2|1-2)$/ { print; bad = 1 } END { exit bad }' table
}
