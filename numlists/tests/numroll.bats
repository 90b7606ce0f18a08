#!/usr/bin/env bats
# numroll: the count read from standard input, the list it writes, and
# every way the run can fail.

load ../../tests/lib/common
load helpers

setup() {
	enter_workdir
}

done_text() {
	printf '%sGenerazione effettuata. I valori sono stati salvati sul file %s\n\n' \
	    "$PROMPT" "$1"
}

# check_list FILE COUNT: COUNT lines, each a value below COUNT written as
# "%d\n" writes it (digits only, no leading zero), the last one ended.
check_list() {
	local file=$1 count=$2
	[ "$(wc -l <"$file")" -eq "$count" ] || { echo "$(wc -l <"$file") lines, expected $count"; return 1; }
	[ "$count" -eq 0 ] && { [ ! -s "$file" ] || { echo "not empty"; return 1; }; return 0; }
	[ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || { echo "last line not ended"; return 1; }
	LC_ALL=C awk -v count="$count" '
		!/^(0|[1-9][0-9]*)$/ { print "bad line " NR ": " $0; bad = 1 }
		$0 + 0 >= count { print "value " $0 " on line " NR " not below " count; bad = 1 }
		END { exit bad }' "$file"
}

@test "numroll without exactly one path prints only the usage text, status 1" {
	printf '\nUsage: numroll.x <filename>\n\n' >usage.expected
	for args in "" "first second"; do
		# shellcheck disable=SC2086
		echo 5 | "$BIN/numroll" $args >out 2>err && status=0 || status=$?
		[ "$status" -eq 1 ] || { echo "args '$args': status $status"; return 1; }
		same_bytes usage.expected out
		[ ! -s err ]
		[ "$(ls)" = "$(printf 'err\nout\nusage.expected')" ]
	done
}

@test "numroll writes a list of as many values as asked, each below the count" {
	# answer (printf format) | lines and bound of the list
	while IFS='|' read -r answer count; do
		rm -f list
		# shellcheck disable=SC2059
		printf -- "$answer" | "$BIN/numroll" list >out 2>err && status=0 || status=$?
		[ "$status" -eq 0 ] || { echo "answer '$answer': status $status"; cat err; return 1; }
		done_text list >done.expected
		same_bytes done.expected out || { echo "answer '$answer'"; return 1; }
		[ ! -s err ] || { echo "answer '$answer': stderr:"; cat err; return 1; }
		[ -f list ] || { echo "answer '$answer': no list"; return 1; }
		check_list list "$count" || { echo "answer '$answer'"; return 1; }
	done <<-'CASES'
	1\n|1
	5\n|5
	0\n|0
	-3\n|0
	-32768\n|0
	32767\n|32767
	\n\n  \t 7\n|7
	12abc\n|12
	+4|4
	0009\n|9
	CASES
	printf '1\n' | "$BIN/numroll" list >/dev/null
	printf '0\n' >one.expected
	same_bytes one.expected list
}

@test "numroll empties an existing list and writes it anew" {
	seq 100 200 >list
	echo 0 | "$BIN/numroll" list >out
	[ -f list ]
	[ ! -s list ]
	seq 100 200 >list
	echo 3 | "$BIN/numroll" list >out
	check_list list 3
}

@test "numroll refuses an answer that is no count, status 1, the list untouched" {
	# answer (printf format) | message
	while IFS='|' read -r answer message; do
		for existing in no yes; do
			rm -f list
			[ "$existing" = no ] || printf 'kept\n' >list
			# shellcheck disable=SC2059
			printf -- "$answer" | "$BIN/numroll" list >out 2>err && status=0 || status=$?
			[ "$status" -eq 1 ] || { echo "answer '$answer': status $status"; return 1; }
			same_text "$PROMPT" out || { echo "answer '$answer'"; return 1; }
			same_text "numroll: $message"$'\n' err || { echo "answer '$answer'"; return 1; }
			if [ "$existing" = no ]; then
				[ ! -e list ] || { echo "answer '$answer': list created"; return 1; }
			else
				same_text $'kept\n' list || { echo "answer '$answer': list touched"; return 1; }
			fi
		done
	done <<-'CASES'
	|no number of values given (end of input)
	\n \n\t|no number of values given (end of input)
	abc\n|the number of values must be a whole number
	-\n|the number of values must be a whole number
	+|the number of values must be a whole number
	+ 3\n|the number of values must be a whole number
	x12\n|the number of values must be a whole number
	32768\n|the number of values must lie between -32768 and 32767
	-32769\n|the number of values must lie between -32768 and 32767
	65537\n|the number of values must lie between -32768 and 32767
	99999999999999999999999999\n|the number of values must lie between -32768 and 32767
	CASES
}

@test "numroll reports a standard input it cannot read, status 1, the list untouched" {
	mkdir folder
	printf 'kept\n' >list
	# Reading a folder fails with EISDIR.
	"$BIN/numroll" list <folder >out 2>err && status=0 || status=$?
	[ "$status" -eq 1 ]
	same_text "$PROMPT" out
	same_text $'numroll: standard input: Is a directory\n' err
	same_text $'kept\n' list
}

@test "numroll reports a list it cannot open or write, status 1, no completion" {
	mkdir folder
	# path | reason
	while IFS='|' read -r path reason; do
		echo 4 | "$BIN/numroll" "$path" >out 2>err && status=0 || status=$?
		[ "$status" -eq 1 ] || { echo "path '$path': status $status"; return 1; }
		same_text "$PROMPT" out || { echo "path '$path'"; return 1; }
		same_text "numroll: $path: $reason"$'\n' err || { echo "path '$path'"; return 1; }
	done <<-'CASES'
	missing/list|No such file or directory
	folder|Is a directory
	/dev/full|No space left on device
	CASES
	[ ! -e missing ]
}

@test "numroll reports a folder it may not write into" {
	open_to_nobody
	mkdir "$NOBODY_DIR/closed"
	chmod 555 "$NOBODY_DIR/closed"
	cd "$NOBODY_DIR/closed"
	run --separate-stderr as_nobody bash -c 'echo 4 | ../numroll list'
	[ "$status" -eq 1 ]
	[ "$output" = "$PROMPT" ]
	[ "$stderr" = "numroll: list: Permission denied" ]
	[ ! -e list ]
}

@test "numroll shows its prompt before it waits for the answer, also on a pipe" {
	# bats itself writes to descriptor 3: use 7 and 8 here.
	mkfifo answer shown
	"$BIN/numroll" list <answer >shown 2>err &
	pid=$!
	exec 7>answer 8<shown
	prompt=
	IFS= read -r -t 10 -N ${#PROMPT} -u 8 prompt || true
	[ "$prompt" = "$PROMPT" ] || { kill "$pid"; echo "prompt '$prompt'"; return 1; }
	[ ! -e list ]
	echo 3 >&7
	exec 7>&-
	rest=$(cat <&8)
	exec 8<&-
	wait "$pid"
	[ "$rest" = "Generazione effettuata. I valori sono stati salvati sul file list" ]
	check_list list 3
}

@test "numroll started twice in the same second with the same count writes the same list" {
	for attempt in 1 2 3; do
		before=$(date +%s)
		echo 500 | "$BIN/numroll" first >/dev/null
		echo 500 | "$BIN/numroll" second >/dev/null
		[ "$(date +%s)" -eq "$before" ] && break
	done
	[ "$(date +%s)" -eq "$before" ] || skip "three attempts each crossed a second"
	cmp first second
	check_list first 500
}
