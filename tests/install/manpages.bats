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
		! LC_ALL=C grep -n '[^ -~	]' "$MAN_PAGES/$page.1" ||
			{ echo "$page.1: bytes outside ASCII (use a roff escape)"; return 1; }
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
