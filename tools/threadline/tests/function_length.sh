#!/usr/bin/env bash
# No function of threadline is longer than about a screen: a body of more
# than 80 lines is to be split into named steps.  A function is read the
# way this code is written: its body opens with "{" alone at the start of
# a line and closes with "}" at the start of a line.
set -u
cd "$(dirname "$0")/.."
limit=80
files=$(find wire recorder reader model views cli -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
[ -n "$files" ] || { echo "function_length: no sources found" >&2; exit 1; }
# shellcheck disable=SC2086
awk -v limit=$limit '
FNR == 1 { inside = 0 }
/^\{/ && !inside { inside = 1; start = FNR; name = previous; next }
/^\}/ && inside {
	inside = 0
	if (FNR - start - 1 > limit) {
		printf "function_length: %s:%d: %s: %d lines, more than %d\n",
		    FILENAME, start, name, FNR - start - 1, limit
		long = 1
	}
	next
}
!inside && /^[A-Za-z_]/ { previous = $0 }
END { exit long }
' $files >&2
