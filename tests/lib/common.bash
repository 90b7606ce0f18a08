# Helpers shared by the command-line tests.  BIN names the folder of the
# built programs; ctest sets it, and so can a developer running bats by hand.
bats_require_minimum_version 1.5.0

# bats-support and bats-assert (Debian packages of those names):
# assert_success, assert_output, refute_output, assert_equal ... for
# every bats file.  Without them no test can run, and each says why.
for library in bats-support bats-assert; do
	bats_load_library "$library" || {
		echo "$library (Debian package $library) is not installed; tools/deps.sh installs it" >&2
		return 1
	}
done
unset library

: "${BIN:?set BIN to the folder that holds the built programs}"

# Every test starts in an empty working folder of its own.
enter_workdir() {
	cd "$BATS_TEST_TMPDIR" || return 1
}

# same_bytes EXPECTED ACTUAL: both files, byte for byte; shows a diff if not.
same_bytes() {
	if ! cmp -s "$1" "$2"; then
		echo "expected ($1) and actual ($2) differ:"
		diff -u "$1" "$2" | cat -A | head -n 60
		return 1
	fi
}

# first_cpu: the first CPU this process may run on, to pin a run to (CPU 0
# may not be one of them); fails, saying so, without taskset.
first_cpu() {
	command -v taskset >/dev/null ||
		{ echo "taskset (Debian package util-linux) is not installed" >&2; return 1; }
	taskset -pc $$ | sed 's/.*: //; s/[-,].*//'
}

# repeat_check RUNS PINNED CHECK: the rules that hold in every run of a
# threaded program, checked on many runs.  CHECK LABEL [COMMAND PREFIX...]
# runs the program once, behind the prefix, and checks that one run; it
# is called RUNS times as it is, then PINNED times pinned to one CPU
# (taskset), where the threads can only take turns.  The stress tests
# raise both counts through ORDER_RUNS and PINNED_RUNS.
repeat_check() {
	local runs=${ORDER_RUNS:-$1} pinned=${PINNED_RUNS:-$2} check=$3 run cpu
	cpu=$(first_cpu) || return 1
	for run in $(seq 1 "$runs"); do
		"$check" "run $run" || return 1
	done
	for run in $(seq 1 "$pinned"); do
		"$check" "pinned run $run (CPU $cpu)" taskset -c "$cpu" || return 1
	done
}

# skip_if_sanitized [WHY]: skip in a sanitizer build, saying why (by
# default, both usual reasons).  Address-space limits and preloaded
# libraries do not mix with sanitizers: their runtimes reserve far more
# address space than any limit that starves thread stacks, and must come
# first in the process.
skip_if_sanitized() {
	if [ -n "${SANITIZE:-}" ]; then
		skip "-fsanitize=$SANITIZE: ${1:-address-space limits and preloading cannot be used with it}"
	fi
}

# run_memcheck PROGRAM [ARG...]: run a built program under valgrind's
# memcheck, as every memcheck test does.  Any invalid read or write, use
# of an uninitialised value, bad free, or memory lost with no pointer
# left to it ends with status 99 and a report in valgrind.log; what the
# program keeps on purpose until it ends stays reachable and is allowed.
# The status is left in $status, the program's output in out and err.
run_memcheck() {
	command -v valgrind >/dev/null || { echo "valgrind is not installed"; return 1; }
	local program=$1
	shift
	status=0
	valgrind --quiet --error-exitcode=99 --exit-on-first-error=no \
	    --leak-check=full --errors-for-leak-kinds=definite \
	    --track-origins=yes --log-file=valgrind.log \
	    "$BIN/$program" "$@" >out 2>err || status=$?
}

# memcheck PROGRAM [ARG...]: run_memcheck, and fail on any report.  Its
# own status and output are left in $status, out and err.
memcheck() {
	if [ -n "${SANITIZE:-}" ]; then
		skip "valgrind cannot run a program built with -fsanitize=$SANITIZE"
	fi
	run_memcheck "$@" || return 1
	if [ "$status" -eq 99 ] || [ -s valgrind.log ]; then
		echo "memcheck found errors in $*:"
		cat valgrind.log
		return 1
	fi
}

# run_failing FAILURE COMMAND...: COMMAND with one of its calls made to
# fail by a preloaded library, standard input from /dev/null, standard
# output in "out", standard error in "err", its status in status.
# FAILURE is "malloc SIZE NTH" (the NTH malloc of exactly SIZE bytes
# returns NULL) or "CALL NTH ERROR" (the NTH call of the thread function
# CALL returns the error number ERROR and does nothing).  Preloading and a
# sanitizer's runtime cannot share a process: sanitized builds skip.
run_failing() {
	local call first second
	read -r call first second <<<"$1"
	shift
	skip_if_sanitized "a library preloaded to make a call fail cannot share the process with it"
	status=0
	if [ "$call" = malloc ]; then
		env LD_PRELOAD="${FAILALLOC:?}" FAIL_ALLOC_SIZE="$first" \
		    FAIL_ALLOC_NTH="$second" "$@" </dev/null >out 2>err || status=$?
	else
		env LD_PRELOAD="${FAILTHREAD:?}" FAIL_THREAD_CALL="$call" \
		    FAIL_THREAD_NTH="$first" FAIL_THREAD_ERROR="$second" \
		    "$@" </dev/null >out 2>err || status=$?
	fi
}
