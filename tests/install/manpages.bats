#!/usr/bin/env bats
# The manual pages: one per program, plain ASCII roff, rendered by man
# without a single warning, with the sections a reader looks for.

load ../lib/common

read -r -a pages <<<"$PROGRAMS"

setup() {
	enter_workdir
}

@test "every page renders with man --warnings and no warning" {
	command -v man >/dev/null || { echo "man (man-db) is not installed"; return 1; }
	local page
	for page in "${pages[@]}"; do
		LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$MAN_PAGES/$page.1" >out 2>err ||
			{ echo "$page.1: man failed"; cat err; return 1; }
		[ ! -s err ] || { echo "$page.1:"; cat err; return 1; }
		grep -q "^NAME" out || { echo "$page.1 rendered nothing"; head out; return 1; }
	done
}

@test "every page is ASCII roff in section 1 with every section" {
	local page section
	for page in "${pages[@]}"; do
		run -1 env LC_ALL=C grep -n '[^ -~	]' "$MAN_PAGES/$page.1"
		assert_output ""
		grep -q "^\.TH ${page^^} 1 " "$MAN_PAGES/$page.1" ||
			{ echo "$page.1: no .TH ${page^^} 1 line"; return 1; }
		for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES "SEE ALSO"; do
			grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$MAN_PAGES/$page.1" ||
				{ echo "$page.1: no section $section"; return 1; }
		done
	done
}

@test "each page names its twin and the other programs under SEE ALSO" {
	local page other
	for page in "${pages[@]}"; do
		sed -n '/^\.SH "SEE ALSO"/,$p' "$MAN_PAGES/$page.1" >see_also
		for other in "${pages[@]}"; do
			[ "$other" = "$page" ] && continue
			grep -q "^\.BR $other (1)" see_also ||
				{ echo "$page.1 does not refer to $other(1)"; return 1; }
		done
	done
}

# The statuses that the EXIT STATUS section of PAGE lists, one a line.
listed_statuses() {
	sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' "$MAN_PAGES/$1.1" |
	    awk 'previous == ".TP" && $1 == ".B" { print $2 } { previous = $0 }' | sort -n
}

@test "every exit status that a page lists is that of a run it describes" {
	seq 5 >a
	seq 7 >b
	# program | status | a run, in a folder that holds the lists a and b
	cat >runs <<-'RUNS'
	cellteam|0|"$BIN/cellteam"
	cellteam|1|"$BIN/cellteam" >/dev/full
	cellsolo|0|"$BIN/cellsolo"
	cellsolo|1|"$BIN/cellsolo" >/dev/full
	sumguard|0|"$BIN/sumguard"
	sumguard|1|"$BIN/sumguard" >&-
	sumsolo|0|"$BIN/sumsolo"
	sumsolo|1|"$BIN/sumsolo" >/dev/full
	numroll|0|echo 3 | "$BIN/numroll" list
	numroll|1|echo 3 | "$BIN/numroll"
	markboard|0|"$BIN/markboard" a b
	markboard|1|"$BIN/markboard" a b >/dev/full
	markboard|255|"$BIN/markboard" a
	RUNS
	local page program status command actual
	for page in "${pages[@]}"; do
		listed_statuses "$page" >listed
		[ -s listed ] || { echo "$page.1 lists no exit status"; return 1; }
		awk -F'|' -v page="$page" '$1 == page { print $2 }' runs | sort -n >covered
		same_bytes listed covered || { echo "$page.1: the statuses listed and those run differ"; return 1; }
	done
	while IFS='|' read -r program status command; do
		actual=0
		bash -c "$command" </dev/null >/dev/null 2>&1 || actual=$?
		[ "$actual" -eq "$status" ] || { echo "$command: status $actual, expected $status"; return 1; }
	done <runs
}
