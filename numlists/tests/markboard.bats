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

@test "markboard keeps every order rule over 50 runs, and 20 on one CPU" {
	for n in 0 1 2 3 4 5; do
		seq "$n" 6 9999 >"l$n"
		seq -s ' ' "$n" 6 9999 >>values
	done
	awk -f "$BATS_TEST_DIRNAME/presence_table.awk" values >table.expected
	for run in $(seq 1 50); do
		check_run "run $run"
	done
	for run in $(seq 1 20); do
		check_run "pinned run $run" taskset -c 0
	done
}

@test "markboard checks every list before it opens out.txt: status 255, out.txt untouched" {
	mkdir folder
	seq 5 >good
	printf 'old table\n' >out.txt
	# paths | standard error
	while IFS='|' read -r paths expected; do
		# shellcheck disable=SC2086
		run_markboard $paths
		[ "$status" -eq 255 ] || { echo "paths '$paths': status $status"; return 1; }
		[ ! -s out ] || { echo "paths '$paths': stdout:"; cat out; return 1; }
		printf '%b\n' "$expected" >err.expected
		same_bytes err.expected err || { echo "paths '$paths'"; return 1; }
		same_text $'old table\n' out.txt || { echo "paths '$paths'"; return 1; }
	done <<-'CASES'
	good missing|markboard: missing: No such file or directory
	folder good|markboard: folder: Is a directory
	missing good folder|markboard: missing: No such file or directory\nmarkboard: folder: Is a directory
	CASES
}

# As a user held by file permissions: a list that user may not read, an
# out.txt that user may not write.  Either way, status 255 and out.txt
# as it was.
@test "markboard refuses a list it may not read and an out.txt it may not write" {
	open_to_nobody
	cd "$NOBODY_DIR"
	seq 5 >good
	# list mode | out.txt mode | expected stderr
	while IFS='|' read -r list_mode table_mode message; do
		seq 5 >secret
		chmod "$list_mode" secret
		printf 'old table\n' >out.txt
		chmod "$table_mode" out.txt
		run --separate-stderr as_nobody ./markboard good secret
		label="list $list_mode, out.txt $table_mode"
		[ "$status" -eq 255 ] || { echo "$label: status $status"; return 1; }
		[ -z "$output" ] || { echo "$label: stdout '$output'"; return 1; }
		[ "$stderr" = "$message" ] || { echo "$label: stderr '$stderr'"; return 1; }
		same_text $'old table\n' out.txt || { echo "$label"; return 1; }
	done <<-'CASES'
	600|666|markboard: secret: Permission denied
	644|644|markboard: ./out.txt: Permission denied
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
		[ ! -s out ] || { echo "path '$path': stdout:"; cat out; return 1; }
		same_text "markboard: $path: is the table ./out.txt itself"$'\n' err ||
			{ echo "path '$path'"; return 1; }
		same_text $'3\n' out.txt || { echo "path '$path'"; return 1; }
	done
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

@test "markboard writes no table when a list fails its worker later, status 255" {
	seq 5 >a
	# Reading a process's own memory at offset 0 fails with EIO.
	run_markboard a /proc/self/mem
	[ "$status" -eq 255 ]
	expect_order a /proc/self/mem
	same_text $'markboard: /proc/self/mem: Input/output error\n' err
	[ -f out.txt ] && [ ! -s out.txt ]
}

@test "markboard writes no table when its workers cannot open their lists, status 255" {
	skip_if_sanitized
	seq 5 >a
	seq 7 >b
	# Descriptors 0-2 and out.txt fill a limit of 4, soft and hard alike:
	# the checks before out.txt is opened pass, then no worker finds one.
	bash -c 'exec 3>&- 4>&-; ulimit -n 4; exec "$BIN/markboard" a b' \
	    </dev/null >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 255 ]
	expect_order a b
	printf 'markboard: a: Too many open files\nmarkboard: b: Too many open files\n' >err.expected
	sort err >err.sorted
	same_bytes err.expected err.sorted
	[ -f out.txt ] && [ ! -s out.txt ]
}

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
	! grep -q '^Join' out
	# The same limit may starve a running worker of the memory to open
	# its list: that, and nothing else, it may say.
	! grep -v -x 'markboard: l[0-9]*: Cannot allocate memory' err || { cat err; return 1; }
	[ -f out.txt ] && [ ! -s out.txt ]
}

@test "markboard says which allocation failed, before any worker: status 255, out.txt emptied" {
	skip_if_sanitized
	seq 5 >a
	seq 7 >b
	# For two lists: 16 bytes of handles, then 16 of map pointers, two
	# maps of 10000 bytes, 64 bytes of records, the table buffer.
	# size | which of that size | what
	while IFS='|' read -r size nth what; do
		printf 'old table\n' >out.txt
		env LD_PRELOAD="$FAILALLOC" FAIL_ALLOC_SIZE="$size" \
		    FAIL_ALLOC_NTH="$nth" "$BIN/markboard" a b >out 2>err &&
		    status=0 || status=$?
		label="allocation $nth of $size bytes"
		[ "$status" -eq 255 ] || { echo "$label: status $status"; return 1; }
		[ ! -s out ] || { echo "$label: stdout:"; cat out; return 1; }
		same_text "markboard: cannot allocate $what: Cannot allocate memory"$'\n' err ||
			{ echo "$label"; return 1; }
		[ ! -s out.txt ] || { echo "$label: out.txt not empty"; return 1; }
	done <<-'CASES'
	16|1|the thread handles
	16|2|the map pointers
	10000|1|a list's map
	10000|2|a list's map
	64|1|the thread records
	261440|1|the table buffer
	CASES
}

@test "markboard's workers warning all at once each write whole lines" {
	for n in $(seq 0 999); do printf -- '-1\n-2\n' >"l$n"; done
	for run in 1 2 3; do
		run_markboard l*
		[ "$status" -eq 0 ] || { echo "run $run: status $status"; return 1; }
		! grep -v -x 'markboard: l[0-9]*: 2 values outside 0-9999 ignored' err ||
			{ echo "run $run: broken lines above"; return 1; }
		[ "$(wc -l <err)" -eq 1000 ] || { echo "run $run: $(wc -l <err) lines"; return 1; }
	done
}
