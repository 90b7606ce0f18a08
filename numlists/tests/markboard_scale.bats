#!/usr/bin/env bats
# markboard over 10000 lists, one thread each, with the usual soft limit
# of 1024 open files.

load ../../tests/lib/common
load helpers

setup() {
	enter_workdir
	export LC_ALL=C
}

# table_line V N: the line of the table for value V when list number V
# alone of N holds it.
table_line() {
	awk -v v="$1" -v n="$2" 'BEGIN {
		line = sprintf("%5d:  ", v)
		for (j = 0; j < n; j++)
			line = line (j == v ? "X" : " ") "    "
		print line
	}'
}

@test "markboard takes 10000 lists under a soft limit of 1024 open files" {
	if [ "${SANITIZE:-}" = thread ]; then
		skip "ThreadSanitizer keeps fewer than 10000 threads"
	fi
	# A hard limit below 10000 makes the workers take turns for descriptors:
	# the run is the same.
	# List V holds V alone, so the table's diagonal is its one line of X.
	awk 'BEGIN { for (v = 0; v < 10000; v++) { print v >v; close(v) } }'
	bash -c 'ulimit -Sn 1024; exec "$BIN/markboard" $(seq 0 9999)' >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 0 ] || { echo "status $status"; head err; return 1; }
	[ ! -s err ]
	awk -v paths="$(seq -s ' ' 0 9999)" -f "$BATS_TEST_DIRNAME/markboard_order.awk" out ||
		{ echo "the output was:"; head -n 40 out; return 1; }
	line=$((5 * 10000 + 9))
	[ "$(stat -c %s out.txt)" -eq $((10000 * line)) ]
	for v in 0 1 4321 9998 9999; do
		table_line "$v" 10000 >line.expected
		tail -c +$((v * line + 1)) out.txt | head -c "$line" >line.actual
		same_bytes line.expected line.actual || { echo "value $v"; return 1; }
	done
}

@test "markboard takes 40000 lists, more than threads with guard pages could have" {
	if [ -n "${SANITIZE:-}" ]; then
		skip "the -fsanitize=$SANITIZE runtime cannot keep 40000 threads"
	fi
	[ "$(id -u)" -eq 0 ] || [ "$(ulimit -u)" = unlimited ] || [ "$(ulimit -u)" -gt 40100 ] ||
		skip "this user may run only $(ulimit -u) threads"
	# Each worker closes its list once read; where the hard limit on open
	# files is below 40000, the workers take turns for descriptors.
	# The table (2 GB) goes nowhere; list V holds V % 10000.
	ln -s /dev/null out.txt
	awk 'BEGIN { for (v = 0; v < 40000; v++) { print v % 10000 >v; close(v) } }'
	bash -c 'ulimit -Sn 1024; exec "$BIN/markboard" $(seq 0 39999)' >out 2>err &&
	    status=0 || status=$?
	[ "$status" -eq 0 ] || { echo "status $status"; head err; tail -n 3 out; return 1; }
	[ ! -s err ]
	seq 0 39999 >paths
	awk -v pathfile=paths -f "$BATS_TEST_DIRNAME/markboard_order.awk" out ||
		{ echo "the output was:"; head -n 40 out; return 1; }
}
