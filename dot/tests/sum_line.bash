# The one line both dot-product programs print; load after tests/lib/common.

# expect_sum_line LABEL COMMAND...: COMMAND prints exactly that line,
# nothing on standard error, and ends with status 0.
expect_sum_line() {
	local label=$1 status
	shift
	printf 'Sum =  100.000000 \n' >expected
	"$@" </dev/null >out 2>err
	status=$?
	[ "$status" -eq 0 ] || { echo "$label: status $status"; return 1; }
	same_bytes expected out || { echo "$label"; return 1; }
	[ ! -s err ] || { echo "$label: stderr:"; cat err; return 1; }
}
