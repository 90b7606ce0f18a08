#!/usr/bin/env bats
# markboard with 2000 lists under the usual limit of 1024 open files:
# every message order rule and every cell of the table checked.

load ../../tests/lib/common

setup() {
	enter_workdir
}

@test "markboard takes 2000 lists with a soft limit of 1024 open files" {
	local lists=2000 i v
	paths=()
	# List i holds the values i, i + 2000, ..., so value v is in list v % 2000 only.
	for ((i = 0; i < lists; i++)); do
		printf '%d\n%d\n%d\n%d\n%d\n' "$i" $((i + 2000)) $((i + 4000)) \
		    $((i + 6000)) $((i + 8000)) >"l$i"
		paths+=("l$i")
	done
	(ulimit -S -n 1024 && exec "$BIN/markboard" "${paths[@]}") >out 2>err &&
		status=0 || status=$?
	[ "$status" -eq 0 ] || { echo "status $status"; head err; return 1; }
	[ ! -s err ] || { head err; return 1; }
	awk -v paths="${paths[*]}" -f "$BATS_TEST_DIRNAME/markboard_order.awk" out
	[ "$(wc -c <out.txt)" -eq $((10000 * (5 * lists + 9))) ]
	awk -v lists="$lists" '
		{
			v = NR - 1
			if (substr($0, 1, 8) != sprintf("%5d:  ", v)) { print "line " NR ": " substr($0, 1, 8); exit 1 }
			if (length($0) != 5 * lists + 8) { print "line " NR ": length " length($0); exit 1 }
			if (substr($0, 9 + 5 * (v % lists), 1) != "X") { print "line " NR ": no X for list " v % lists; exit 1 }
			marks = $0
			if (gsub(/X/, "", marks) != 1) { print "line " NR ": more than one X"; exit 1 }
		}
		END { if (NR != 10000) { print NR " lines"; exit 1 } }
	' out.txt
}
