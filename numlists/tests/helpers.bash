# Helpers of the number-list tests, on top of tests/lib/common.bash.

PROMPT='Digitare il numero di elementi da generare: '

# open_to_nobody: a fresh folder, in NOBODY_DIR, that the user nobody can
# enter, holding copies of the programs (the build folder may be closed
# to nobody).  teardown removes it.
open_to_nobody() {
	NOBODY_DIR=$(mktemp -d "${TMPDIR:-/tmp}/numlists.XXXXXX")
	chmod 755 "$NOBODY_DIR"
	cp "$BIN/numroll" "$BIN/markboard" "$NOBODY_DIR/"
}

# as_nobody COMMAND...: COMMAND without root's privileges, so that file
# permissions hold for it.  A user who is not root is already held by them.
as_nobody() {
	if [ "$(id -u)" -eq 0 ]; then
		setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
	else
		"$@"
	fi
}

teardown() {
	if [ -n "${NOBODY_DIR:-}" ]; then
		chmod -R u+rwx "$NOBODY_DIR"
		rm -rf "$NOBODY_DIR"
	fi
}

# same_text EXPECTED_TEXT FILE: the file holds exactly that text.
same_text() {
	printf '%s' "$1" >expected.text
	same_bytes expected.text "$2"
}
