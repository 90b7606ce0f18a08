# The check of one cellteam output, shared by its own tests and by the
# tests of a traced run.  Load it after tests/lib/common.

CELLTEAM_TESTS=$(cd "${BASH_SOURCE[0]%/*}" && pwd)

# write_cellteam_expected: thread_lines.expected, the 400 lines of the
# threads sorted, and all.expected, one whole output in one possible order.
write_cellteam_expected() {
	local n
	for n in $(seq 0 99); do
		echo "MATRIX MAIN THREAD: thread $n created"
		echo "MATRIX MAIN THREAD: child $n has joined"
		echo "MATRIX THREAD $n: processing A row $((n / 10)), B col $((n % 10))"
		echo "MATRIX THREAD $n: complete"
	done | LC_ALL=C sort >thread_lines.expected
	cat "$CELLTEAM_TESTS/cellteam.head" thread_lines.expected \
	    "$CELLTEAM_TESTS/cellteam.tail" >all.expected
}

# check_cellteam_output FILE: the byte length, the fixed head and tail,
# the exact set of thread lines between them, and their order rules.
check_cellteam_output() {
	local out=$1
	[ "$(wc -c <"$out")" -eq "$(wc -c <all.expected)" ] ||
		{ echo "$(wc -c <"$out") bytes"; return 1; }
	head -n 22 "$out" >head.out
	same_bytes "$CELLTEAM_TESTS/cellteam.head" head.out || return 1
	tail -n 11 "$out" >tail.out
	same_bytes "$CELLTEAM_TESTS/cellteam.tail" tail.out || return 1
	sed -n '23,422p' "$out" | LC_ALL=C sort >thread_lines.out
	same_bytes thread_lines.expected thread_lines.out || return 1
	awk -f "$CELLTEAM_TESTS/cellteam_order.awk" "$out" ||
		{ echo "the output was:"; cat "$out"; return 1; }
}
