#!/usr/bin/env bats
# The checkers catch what they are there to catch: each twin below
# carries one planted fault, and its checker must stop it with a report
# that names that fault.  Each test is registered only in the build that
# has its checker: the tsan preset, the asan preset (AddressSanitizer and
# UndefinedBehaviorSanitizer), and for valgrind the build without any.

load ../lib/common

setup() {
	enter_workdir
}

@test "ThreadSanitizer reports the data race on the total when sumguard's mutex is taken away" {
	"$BIN/racy_sum" >out 2>err && status=0 || status=$?
	# halt_on_error stops the twin at the report with TSan's status, 66.
	[ "$status" -eq 66 ] || { echo "status $status"; cat err; return 1; }
	total=$(sed -n 's/^the total is at \(0x[0-9a-f]*\)$/\1/p' err)
	[ -n "$total" ] || { cat err; return 1; }
	grep -q '^WARNING: ThreadSanitizer: data race' err || { cat err; return 1; }
	# Both sides of the race are accesses of 8 bytes to the total itself,
	# made by dotprod.
	[ "$(grep -Ec "^ *(Previous )?(read|write|Read|Write) of size 8 at $total " err)" -eq 2 ] ||
		{ echo "no race at $total:"; cat err; return 1; }
	grep -Eq '^SUMMARY: ThreadSanitizer: data race .* in dotprod(\(void\*\))?$' err || { cat err; return 1; }
	assert_equal "$(cat out)" ""
}

@test "AddressSanitizer reports the read one element past a vector" {
	"$BIN/overread_sum" >out 2>err && status=0 || status=$?
	[ "$status" -ne 0 ] || { echo "status 0"; cat err; return 1; }
	grep -q '^==[0-9]*==ERROR: AddressSanitizer: heap-buffer-overflow' err || { cat err; return 1; }
	grep -q '^READ of size 8 ' err || { cat err; return 1; }
	# The element just past the 100 doubles of a vector.
	grep -Eq ' is located 0 bytes (after|to the right of) 800-byte region' err || { cat err; return 1; }
	grep -q ' in setup_vectors' err || { cat err; return 1; }
	assert_equal "$(cat out)" ""
}

@test "UndefinedBehaviorSanitizer reports the signed overflow of a cell scaled past an int" {
	"$BIN/overflow_cell" 300000000 >out 2>err && status=0 || status=$?
	[ "$status" -ne 0 ] || { echo "status 0"; cat err; return 1; }
	# 300000000 x (1 + 2 + 3), then + 300000000 x 4, in mult.
	grep -Eq 'workload\.cpp:[0-9]+:[0-9]+: runtime error: signed integer overflow: 1800000000 \+ 1200000000 cannot be represented in type .int.' err ||
		{ cat err; return 1; }
	grep -q ' in mult(' err || { cat err; return 1; }
	assert_equal "$(cat out)" ""
}

@test "memcheck reports the vector whose release sumsolo forgets" {
	run_memcheck leaky_sum
	assert_equal "$status" 99
	assert_equal "$(cat out)" "Sum =  100.000000 "
	# The 100 doubles of vec_x, allocated by setup_vectors.
	grep -q '800 bytes in 1 blocks are definitely lost' valgrind.log || { cat valgrind.log; return 1; }
	grep -q 'by 0x[0-9A-F]*: setup_vectors' valgrind.log || { cat valgrind.log; return 1; }
}
