# Helpers shared by the command-line tests.  BIN names the folder of the
# built programs; ctest sets it, and so can a developer running bats by hand.
bats_require_minimum_version 1.5.0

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

# Address-space limits and sanitizers do not mix: their runtimes reserve
# far more address space than any limit that starves thread stacks.
skip_if_sanitized() {
	if [ -n "${SANITIZE:-}" ]; then
		skip "address-space limits cannot be used with -fsanitize=$SANITIZE"
	fi
}

# The status a program ends with when standard output cannot take its text.
expect_write_error() {
	local program=$1 reason=$2
	[ "$status" -eq 1 ] || { echo "status $status, expected 1"; return 1; }
	[ "$stderr" = "$program: write error: $reason" ] ||
		{ echo "stderr: '$stderr'"; return 1; }
}
