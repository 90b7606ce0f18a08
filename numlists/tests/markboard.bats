#!/usr/bin/env bats
# markboard: the presence table against one built independently from the
# values each list should mark, the order of the messages, and every way
# a run can fail.

load ../../tests/lib/common
load helpers

setup() {
	enter_workdir
	export LC_ALL=C
}

# expect_table VALUES_FILE: out.txt is the table that presence_table.awk
# builds from VALUES_FILE (one line of values per list, in path order).
expect_table() {
	awk -f "$BATS_TEST_DIRNAME/presence_table.awk" "$1" >table.expected
	same_bytes table.expected out.txt
}

# expect_order PATH...: standard output in "out" holds exactly the four
# lines of each worker, in an order allowed in every run.
expect_order() {
	awk -v paths="$*" -f "$BATS_TEST_DIRNAME/markboard_order.awk" out ||
		{ echo "the output was:"; cat out; return 1; }
}

# run_markboard PATH...: markboard with stdout in "out", stderr in "err",
# its status in status.
run_markboard() {
	"$BIN/markboard" "$@" >out 2>err && status=0 || status=$?
}

@test "markboard refuses fewer than two lists: one line, status 255, out.txt untouched" {
	printf 'Inserire almento 2 file come parametri.\n' >refusal.expected
	seq 3 >list
	for existing in no yes; do
		rm -f out.txt
		[ "$existing" = no ] || printf 'old table\n' >out.txt
		for args in "" "list"; do
			# shellcheck disable=SC2086
			run_markboard $args
			[ "$status" -eq 255 ] || { echo "args '$args': status $status"; return 1; }
			same_bytes refusal.expected out
			[ ! -s err ]
			if [ "$existing" = no ]; then
				[ ! -e out.txt ] || { echo "args '$args': out.txt created"; return 1; }
			else
				same_text $'old table\n' out.txt
			fi
		done
	done
}

@test "markboard marks each list by the reading rule: a table of fixture lists" {
	# name | contents (printf format) | values marked | values outside 0-9999
	paths=()
	: >values
	: >err.expected
	while IFS='|' read -r name contents marked outside; do
		# shellcheck disable=SC2059
		printf -- "$contents" >"$name"
		paths+=("$name")
		echo "$marked" >>values
		[ -z "$outside" ] ||
			echo "markboard: $name: $outside values outside 0-9999 ignored" >>err.expected
	done <<-'CASES'
	one_per_line|3\n1\n4\n1\n5\n9\n2\n6\n9999\n|1 2 3 4 5 6 9 9999|
	blank_line|7\n\n8\n|0 7 8|
	plus_sign|+42\n|42|
	leading_blank| 42\n|42|
	tab_and_signs|\t+7\n-0\n|0 7|
	crlf_four_digits|1234\r\n|0 1234|
	crlf_three_digits|123\r\n|123|
	long_line_cut|00012000340\n|0 12 34|
	five_digits|12345\n|0|1
	negative|-5\n3\n|3|1
	letters|abc\n5\n|0 5|
	digits_then_letters|12ab\n|12|
	no_final_line_feed|5\n77|5 77|
	empty|||
	CASES
	# Lists of more than 10000 reads; values of lists of counts above 10000.
	{ seq 0 9997; echo 5; echo 5; echo 9998; echo 9999; } >over_10000_lines
	seq 9999 -1 0 >exactly_10000_lines
	{ seq 1 9999; echo 123456; } >cut_at_read_10000
	seq 9990 10005 >above_9999
	paths+=(over_10000_lines exactly_10000_lines cut_at_read_10000 above_9999)
	# A five-digit line is two pieces: the value, then a lone line feed (0).
	{ seq -s ' ' 0 9997; seq -s ' ' 0 9999; seq -s ' ' 1 9999; echo "0 $(seq -s ' ' 9990 9999)"; } >>values
	cat >>err.expected <<-'LINES'
	markboard: over_10000_lines: only the first 10000 reads were used
	markboard: cut_at_read_10000: 1 values outside 0-9999 ignored
	markboard: cut_at_read_10000: only the first 10000 reads were used
	markboard: above_9999: 6 values outside 0-9999 ignored
	LINES

	run_markboard "${paths[@]}"
	[ "$status" -eq 0 ] || { echo "status $status"; cat err; return 1; }
	echo "columns: ${paths[*]}"
	expect_table values
	expect_order "${paths[@]}"
	sort err.expected >sorted.expected
	sort err >sorted.err
	same_bytes sorted.expected sorted.err
}

@test "markboard gives the same path twice two equal columns; three lists, 24 bytes a line" {
	printf '1\n10\n100\n1000\n' >a
	printf '2\n10\n' >b
	run_markboard a b a
	[ "$status" -eq 0 ]
	[ ! -s err ]
	printf '1 10 100 1000\n2 10\n1 10 100 1000\n' >values
	expect_table values
	[ "$(wc -l <out)" -eq 12 ]
	[ "$(grep -cx 'Gestisco il file: a' out)" -eq 2 ]
	[ "$(wc -c <out.txt)" -eq 240000 ]
	awk 'length($0) != 23 { exit 1 }' out.txt
}

@test "markboard takes the lists numroll writes for counts 1 and 10000 as they are" {
	echo 1 | "$BIN/numroll" one >/dev/null
	echo 10000 | "$BIN/numroll" many >/dev/null
	run_markboard one many
	[ "$status" -eq 0 ]
	[ ! -s err ]
	{ sort -un one | paste -sd ' '; sort -un many | paste -sd ' '; } >values
	expect_table values
	expect_order one many
	[ "$(wc -c <out.txt)" -eq 190000 ]
}

# check_run LABEL [COMMAND PREFIX...]: one run over six lists, every rule checked.
check_run() {
	local label=$1
	shift
	"$@" "$BIN/markboard" l0 l1 l2 l3 l4 l5 >out 2>err && status=0 || status=$?
	[ "$status" -eq 0 ] || { echo "$label: status $status"; return 1; }
	[ ! -s err ] || { echo "$label: stderr:"; cat err; return 1; }
	expect_order l0 l1 l2 l3 l4 l5 || { echo "$label"; return 1; }
	cmp -s table.expected out.txt || { echo "$label: the table differs"; return 1; }
}

@test "markboard keeps every order rule in many runs, also pinned to one CPU" {
	for n in 0 1 2 3 4 5; do
		seq "$n" 6 9999 >"l$n"
		seq -s ' ' "$n" 6 9999 >>values
	done
	awk -f "$BATS_TEST_DIRNAME/presence_table.awk" values >table.expected
	repeat_check 50 20 check_run
}

# Each worker says why its list fails it, in whatever order the workers
# run; every worker still ends and is joined.
@test "markboard reads every list before it empties out.txt: status 255, out.txt untouched" {
	mkdir folder
	seq 5 >good
	printf 'old table\n' >out.txt
	# paths | standard error, in any order of its lines
	while IFS='|' read -r paths expected; do
		# shellcheck disable=SC2086
		run_markboard $paths
		[ "$status" -eq 255 ] || { echo "paths '$paths': status $status"; return 1; }
		# shellcheck disable=SC2086
		expect_order $paths || { echo "paths '$paths'"; return 1; }
		printf '%b\n' "$expected" | sort >err.expected
		sort err >err.sorted
		same_bytes err.expected err.sorted || { echo "paths '$paths'"; return 1; }
		same_text $'old table\n' out.txt || { echo "paths '$paths'"; return 1; }
	done <<-'CASES'
	good missing|markboard: missing: No such file or directory
	folder good|markboard: folder: Is a directory
	missing good folder|markboard: missing: No such file or directory\nmarkboard: folder: Is a directory
	good /proc/self/mem|markboard: /proc/self/mem: Input/output error
	CASES
}

# As a user held by file permissions: a list that user may not read, an
# out.txt that user may not write.  Either way, status 255 and out.txt
# as it was; the table is opened before any worker starts, the list by
# its worker.
@test "markboard refuses a list it may not read and an out.txt it may not write" {
	open_to_nobody
	cd "$NOBODY_DIR"
	seq 5 >good
	# list mode | out.txt mode | expected stderr | standard output
	while IFS='|' read -r list_mode table_mode message stdout; do
		seq 5 >secret
		chmod "$list_mode" secret
		printf 'old table\n' >out.txt
		chmod "$table_mode" out.txt
		run --separate-stderr as_nobody ./markboard good secret
		label="list $list_mode, out.txt $table_mode"
		[ "$status" -eq 255 ] || { echo "$label: status $status"; return 1; }
		if [ "$stdout" = none ]; then
			[ -z "$output" ] || { echo "$label: stdout '$output'"; return 1; }
		else
			printf '%s\n' "$output" >out
			expect_order good secret || { echo "$label"; return 1; }
		fi
		[ "$stderr" = "$message" ] || { echo "$label: stderr '$stderr'"; return 1; }
		same_text $'old table\n' out.txt || { echo "$label"; return 1; }
	done <<-'CASES'
	600|666|markboard: secret: Permission denied|the workers'
	644|644|markboard: ./out.txt: Permission denied|none
	CASES
}

@test "markboard refuses a list that is out.txt itself, however named" {
	seq 5 >good
	printf '3\n' >out.txt
	ln -s out.txt soft
	ln out.txt hard
	mkdir sub
	ln -s ../out.txt sub/up
	for path in out.txt ./out.txt "$PWD/out.txt" soft hard sub/up sub/../out.txt; do
		run_markboard good "$path"
		[ "$status" -eq 255 ] || { echo "path '$path': status $status"; return 1; }
		expect_order good "$path" || { echo "path '$path'"; return 1; }
		same_text "markboard: $path: is the table ./out.txt itself"$'\n' err ||
			{ echo "path '$path'"; return 1; }
		same_text $'3\n' out.txt || { echo "path '$path'"; return 1; }
	done
}

# Another process swaps ./out.txt for a link to a list just before the
# table is opened (swaptable.so makes it win the race): the table as
# opened is that list, which is refused and left whole.
# bats test_tags=no-sanitizer
@test "markboard refuses a table that became a list as it was opened, the list untouched" {
	skip_if_sanitized
	seq 5 >a
	seq 7 >b
	printf 'old table\n' >out.txt
	LD_PRELOAD="${SWAPTABLE:?}" SWAP_TABLE_FOR=b "$BIN/markboard" a b >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 255 ] || { echo "status $status"; return 1; }
	expect_order a b
	same_text $'markboard: b: is the table ./out.txt itself\n' err
	[ "$(readlink out.txt)" = b ] || { ls -l out.txt; return 1; }
	seq 7 >b.expected
	same_bytes b.expected b
}

# Standard output or standard error that is the table would mix the
# messages into it: refused, status 255, the table untouched, and not a
# word on a standard error that is the table.
@test "markboard refuses a standard output or error that is out.txt, out.txt untouched" {
	seq 5 >a
	seq 7 >b
	ln -s out.txt link
	# redirections | standard error, where it is not out.txt
	while IFS='|' read -r redirections expected; do
		printf 'old table\n' >out.txt
		: >err
		bash -c "exec \"\$BIN/markboard\" a b $redirections" && status=0 || status=$?
		[ "$status" -eq 255 ] || { echo "$redirections: status $status"; return 1; }
		same_text $'old table\n' out.txt || { echo "$redirections"; return 1; }
		printf '%b' "$expected" >err.expected
		same_bytes err.expected err || { echo "$redirections"; return 1; }
	done <<-'CASES'
	>>out.txt 2>err|markboard: standard output: is the table ./out.txt itself\n
	>>link 2>err|markboard: standard output: is the table ./out.txt itself\n
	>out 2>>out.txt|
	>>out.txt 2>&1|
	CASES
	[ ! -s out ]
}

@test "markboard reports an out.txt it cannot open before any worker, status 255" {
	seq 5 >a
	mkdir out.txt
	run_markboard a a
	[ "$status" -eq 255 ]
	[ ! -s out ]
	same_text $'markboard: ./out.txt: Is a directory\n' err
}

@test "markboard reports a table it cannot write, status 255" {
	seq 5 >a
	seq 7 >b
	ln -s /dev/full out.txt
	run_markboard a b
	[ "$status" -eq 255 ]
	expect_order a b
	same_text $'markboard: ./out.txt: No space left on device\n' err
}

@test "markboard creates an empty out.txt and no table when a list fails its worker, status 255" {
	seq 5 >a
	# Reading a process's own memory at offset 0 fails with EIO.
	run_markboard a /proc/self/mem
	[ "$status" -eq 255 ]
	expect_order a /proc/self/mem
	same_text $'markboard: /proc/self/mem: Input/output error\n' err
	[ -f out.txt ] && [ ! -s out.txt ]
}

# bats test_tags=no-sanitizer
@test "markboard refuses at start a limit on open files that leaves its lists none" {
	skip_if_sanitized
	seq 5 >a
	seq 7 >b
	printf 'old table\n' >out.txt
	# Descriptors 0-2 and the table fill a limit of 4, soft and hard alike.
	bash -c 'exec 3>&- 4>&-; ulimit -n 4; exec "$BIN/markboard" a b' \
	    </dev/null >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 255 ]
	[ ! -s out ]
	same_text $'markboard: the limit on open files leaves none for the lists\n' err
	same_text $'old table\n' out.txt
}

# Lists of values i, i + 2000, ... (at most five, below 10000) for i in
# 0 to 1999: each list has a column of its own.
make_2000_lists() {
	local i
	for ((i = 0; i < 2000; i++)); do
		seq "$i" 2000 9999 >"l$i"
	done
}

# bats test_tags=no-sanitizer
@test "markboard takes 2000 lists under hard limits of 6, 10 and 20 open files, the same table every time" {
	skip_if_sanitized
	make_2000_lists
	"$BIN/markboard" l{0..1999} >/dev/null 2>&1
	mv out.txt table.expected
	[ "$(wc -c <table.expected)" -eq $((10000 * (5 * 2000 + 9))) ]
	for limit in 6 10 20; do
		for run in 1 2 3 4; do
			rm -f out.txt
			bash -c 'exec 3>&- 4>&-; ulimit -n "$1"; exec "$BIN/markboard" l{0..1999}' \
			    limit "$limit" </dev/null >out 2>err && status=0 || status=$?
			label="limit $limit, run $run"
			[ "$status" -eq 0 ] || { echo "$label: status $status"; head err; return 1; }
			[ ! -s err ] || { echo "$label:"; head err; return 1; }
			cmp -s table.expected out.txt || { echo "$label: the table differs"; return 1; }
			printf '%s\n' l{0..1999} >paths
			awk -v pathfile=paths -f "$BATS_TEST_DIRNAME/markboard_order.awk" out ||
				{ echo "$label"; return 1; }
		done
	done
}

# Lists that are no plain file: each is read once, by its worker alone,
# and its opening does not wait for a named pipe's writer.  Every run has
# a time limit; a hang fails it.
@test "markboard reads named pipes, standard input, process substitutions and devices once each" {
	seq 0 9 >ten
	mkfifo pipe
	# name | command (lists: "$@") | its standard input | values of the first list | stderr
	while IFS='|' read -r name command input values expected_err; do
		rm -f out.txt
		[ -z "$input" ] || printf '%b' "$input" >input
		[ -n "$input" ] || : >input
		timeout 10 bash -c "$command" </dev/null >out 2>err <input && status=0 || status=$?
		[ "$status" -eq 0 ] || { echo "$name: status $status"; cat err; return 1; }
		printf '%b' "$expected_err" >err.expected
		same_bytes err.expected err || { echo "$name"; return 1; }
		printf '%s\n0 1 2 3 4 5 6 7 8 9\n' "$values" >values
		expect_table values || { echo "$name"; return 1; }
	done <<-'CASES'
	named pipe|printf '3\n14\n' >pipe & "$BIN/markboard" pipe ten >out; wait||3 14|
	named pipe whose writer starts later|(sleep 0.3; printf '7\n') >pipe & "$BIN/markboard" pipe ten >out; wait||7|
	named pipe that grows while read|(printf '1\n'; sleep 0.3; printf '4000\n') >pipe & "$BIN/markboard" pipe ten >out; wait||1 4000|
	standard input, a file|"$BIN/markboard" /dev/stdin ten >out|5\n6\n|5 6|
	standard input, a pipe|"$BIN/markboard" /dev/stdin ten >out < <(printf '8\n9999\n')||8 9999|
	process substitution|"$BIN/markboard" <(printf '2\n22\n') ten >out||2 22|
	dev zero|"$BIN/markboard" /dev/zero ten >out||0|markboard: /dev/zero: only the first 10000 reads were used\n
	CASES
}

@test "markboard leaves a named pipe's writer its data: numroll into a pipe" {
	seq 0 9 >ten
	mkfifo pipe
	{ echo 20 | timeout 10 "$BIN/numroll" pipe >numroll.out; echo $? >numroll.status; } &
	timeout 10 "$BIN/markboard" pipe ten >out 2>err && status=0 || status=$?
	wait
	[ "$status" -eq 0 ]
	[ ! -s err ]
	[ "$(cat numroll.status)" -eq 0 ]
	same_text 'Digitare il numero di elementi da generare: Generazione effettuata. I valori sono stati salvati sul file pipe'$'\n\n' numroll.out
	expect_order pipe ten
	# numroll's 20 values lie below 20: at least one, and none above.
	awk 'NR > 20 && substr($0, 9, 1) == "X" { exit 1 }' out.txt
	[ "$(cut -c9 out.txt | grep -c X)" -ge 1 ]
}

@test "markboard takes no byte past its last read from a pipe its writer keeps open" {
	mkfifo pipe
	seq 0 9 >ten
	# 10000 lines, then the writer waits: markboard needs nothing more.
	{ seq 0 9999; sleep 5; } >pipe &
	writer=$!
	start=$(date +%s%N)
	timeout 10 "$BIN/markboard" pipe ten >out 2>err && status=0 || status=$?
	elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
	kill "$writer" 2>/dev/null || true
	wait || true
	[ "$status" -eq 0 ]
	[ ! -s err ]
	[ "$elapsed" -lt 4000 ] || { echo "markboard waited ${elapsed} ms for the writer"; return 1; }
	[ "$(cut -c9 out.txt | grep -c X)" -eq 10000 ]
}

@test "markboard reads /dev/urandom as a list of noise: 10000 reads, a whole table" {
	seq 0 9 >ten
	timeout 10 "$BIN/markboard" /dev/urandom ten >out 2>err && status=0 || status=$?
	[ "$status" -eq 0 ]
	expect_order /dev/urandom ten
	grep -q '^markboard: /dev/urandom: only the first 10000 reads were used$' err
	[ "$(wc -c <out.txt)" -eq 190000 ]
}

# bats test_tags=no-sanitizer
@test "markboard raises a soft limit on open files that leaves its lists none" {
	skip_if_sanitized
	seq 5 >a
	seq 7 >b
	printf '1 2 3 4 5\n1 2 3 4 5 6 7\n' >values
	# As above, but the hard limit leaves room to raise the soft one.
	bash -c 'exec 3>&- 4>&-; ulimit -Sn 4; ulimit -Hn 64; exec "$BIN/markboard" a b' \
	    </dev/null >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 0 ] || { cat err; return 1; }
	[ ! -s err ]
	expect_order a b
	expect_table values
}

# bats test_tags=no-sanitizer
@test "markboard stops at the first thread it cannot create, status 255" {
	skip_if_sanitized
	for n in $(seq 0 1999); do echo "$n" >"l$n"; done
	# 60 MB of address space holds fewer than 1000 of the workers' stacks
	# of 64 KiB, never 2000.
	bash -c 'ulimit -v 60000; exec "$BIN/markboard" l*' >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 255 ]
	# Workers still running may print after the error line; no creation may.
	error_at=$(grep -nx 'ERRORE; codice di errore della pthread_create(): 11' out | cut -d: -f1)
	[ -n "$error_at" ] || { cat out; return 1; }
	last_creation_at=$(grep -n '^Creazione del thread' out | tail -n 1 | cut -d: -f1)
	[ "$last_creation_at" -lt "$error_at" ]
	! grep -q '^Join' out || { echo "a join after the failed creation:"; cat out; return 1; }
	# The same limit may starve a running worker of the memory to open
	# its list: that, and nothing else, it may say.
	! grep -v -x 'markboard: l[0-9]*: Cannot allocate memory' err || { cat err; return 1; }
	[ -f out.txt ] && [ ! -s out.txt ]
}

# A failed allocation leaves an old table as it was.  A failed thread
# call empties it, as the lesson's program leaves it, unless one of the
# lists is the table.
# bats test_tags=no-sanitizer
@test "markboard reports each call that fails, status 255: a table of failures" {
	seq 5 >a
	seq 7 >b
	# For two lists the allocations are: 16 bytes of handles, then 16 of
	# map pointers, the two maps in one block of 20000 bytes, 112 bytes of
	# records, the table buffer; all before the first worker.
	# failed call (see run_failing) | lists | the main thread's lines (printf %b) | standard error | out.txt after
	while IFS='|' read -r failure lists main message table; do
		printf 'old table\n' >out.txt
		# shellcheck disable=SC2086
		run_failing "$failure" "$BIN/markboard" $lists
		label="$failure, lists $lists"
		[ "$status" -eq 255 ] || { echo "$label: status $status"; cat err; return 1; }
		printf '%b' "$message" >err.expected
		same_bytes err.expected err || { echo "$label"; return 1; }
		# The lines of main, in order; those of the workers may or may not
		# have come out before the process ended.
		printf '%b' "$main" >main.expected
		grep -v -e '^Gestisco il file: ' -e '^Thread [0-9]*: ho terminato$' out >main.out || true
		same_bytes main.expected main.out || { echo "$label"; return 1; }
		printf '%b' "$table" >table.expected
		same_bytes table.expected out.txt || { echo "$label: out.txt"; return 1; }
	done <<-'CASES'
	malloc 16 1|a b||markboard: cannot allocate the thread handles: Cannot allocate memory\n|old table\n
	malloc 16 2|a b||markboard: cannot allocate the map pointers: Cannot allocate memory\n|old table\n
	malloc 20000 1|a b||markboard: cannot allocate the lists' maps: Cannot allocate memory\n|old table\n
	malloc 112 1|a b||markboard: cannot allocate the thread records: Cannot allocate memory\n|old table\n
	malloc 190912 1|a b||markboard: cannot allocate the table buffer: Cannot allocate memory\n|old table\n
	pthread_create 1 11|a b|Creazione del thread n\260 0\nERRORE; codice di errore della pthread_create(): 11\n||
	pthread_create 2 11|a b|Creazione del thread n\260 0\nCreazione del thread n\260 1\nERRORE; codice di errore della pthread_create(): 11\n||
	pthread_create 2 11|a ./out.txt|Creazione del thread n\260 0\nCreazione del thread n\260 1\nERRORE; codice di errore della pthread_create(): 11\n||old table\n
	pthread_join 1 3|a b|Creazione del thread n\260 0\nCreazione del thread n\260 1\nERROR return code from pthread_join() is 3\n||
	pthread_join 2 35|a b|Creazione del thread n\260 0\nCreazione del thread n\260 1\nJoin completato con il thread 0, status = 0\nERROR return code from pthread_join() is 35\n||
	CASES
}

@test "markboard with a full standard output writes the whole table, status 1; with a closed one, none" {
	seq 5 >a
	seq 3 7 >b
	printf '1 2 3 4 5\n3 4 5 6 7\n' >values
	"$BIN/markboard" a b >/dev/full 2>err && status=0 || status=$?
	[ "$status" -eq 1 ]
	same_text $'markboard: write error: No space left on device\n' err
	expect_table values
	# Closed from the start: seen before anything else is done.
	printf 'old table\n' >out.txt
	"$BIN/markboard" a b >&- 2>err && status=0 || status=$?
	[ "$status" -eq 1 ]
	same_text $'markboard: write error: Bad file descriptor\n' err
	same_text $'old table\n' out.txt
}

@test "markboard's workers warning all at once each write whole lines" {
	for n in $(seq 0 999); do printf -- '-1\n-2\n' >"l$n"; done
	for run in 1 2 3; do
		run_markboard l*
		[ "$status" -eq 0 ] || { echo "run $run: status $status"; return 1; }
		run -1 grep -v -x 'markboard: l[0-9]*: 2 values outside 0-9999 ignored' err
		[ -z "$output" ] || { echo "$output"; echo "run $run: broken lines above"; return 1; }
		[ "$(wc -l <err)" -eq 1000 ] || { echo "run $run: $(wc -l <err) lines"; return 1; }
	done
}
