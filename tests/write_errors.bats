#!/usr/bin/env bats
# Every program, when its standard output cannot take its text: one line
# "PROGRAM: write error: REASON" on standard error and status 1.  A closed
# standard output is seen at start, before any file is opened, so nothing
# is created then; a full one is found at exit, after the work is done
# (also after the main thread's own pthread_exit in sumguard and markboard).

load lib/common

# program | arguments | standard input | files left after a full stdout
# (the working folder holds the list a to begin with)
cases() {
	cat <<-'CASES'
	cellteam|||a
	cellsolo|||a
	sumguard|||a
	sumsolo|||a
	numroll|list|3|a list
	markboard|a a||a out.txt
	CASES
}

setup() {
	enter_workdir
}

@test "a full or a closed standard output is a write error, status 1" {
	[ "$(cases | cut -d'|' -f1 | sort)" = "$(printf '%s\n' $PROGRAMS | sort)" ] ||
		{ echo "the cases cover $(cases | cut -d'|' -f1 | paste -sd' '), the programs are $PROGRAMS"; return 1; }
	while IFS='|' read -r program arguments answer files; do
		for stdout in /dev/full closed; do
			rm -rf ./* || return 1
			seq 5 >a
			if [ "$stdout" = closed ]; then
				# shellcheck disable=SC2086
				printf '%s\n' "$answer" | "$BIN/$program" $arguments >&- 2>err &&
					status=0 || status=$?
				reason="Bad file descriptor" left="a"
			else
				# shellcheck disable=SC2086
				printf '%s\n' "$answer" | "$BIN/$program" $arguments >/dev/full 2>err &&
					status=0 || status=$?
				reason="No space left on device" left=$files
			fi
			label="$program $arguments >$stdout"
			[ "$status" -eq 1 ] || { echo "$label: status $status"; cat err; return 1; }
			[ "$(cat err)" = "$program: write error: $reason" ] ||
				{ echo "$label: stderr:"; cat err; return 1; }
			[ "$(ls | grep -v '^err$' | tr '\n' ' ')" = "$(echo "$left" | tr ' ' '\n' | sort | tr '\n' ' ')" ] ||
				{ echo "$label: left on disk: $(ls)"; return 1; }
		done
	done < <(cases)
}
