#!/usr/bin/env bats
# cmake --install into a temporary prefix: exactly the programs, threadline
# and their manual pages land there, and every installed program runs
# from there.

load ../lib/common
load first_runs

setup_file() {
	export PREFIX=$BATS_FILE_TMPDIR/prefix
	"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$BATS_FILE_TMPDIR/install.log" 2>&1 ||
		{ cat "$BATS_FILE_TMPDIR/install.log"; return 1; }
}

setup() {
	enter_workdir
}

@test "every program and threadline has a manual page, and every page a program" {
	(cd "$MAN_PAGES" && ls -- *.1) | sed 's/\.1$//' | sort >pages
	printf '%s\n' $PROGRAMS threadline | sort >programs
	same_bytes programs pages
}

@test "the prefix holds the programs in bin, threadline in libexec, one page each in share/man/man1, nothing else" {
	local program expected=()
	for program in $PROGRAMS; do
		expected+=("bin/$program" "share/man/man1/$program.1")
	done
	expected+=(bin/threadline libexec/threadpairs/threadline
	    libexec/threadpairs/libthreadline.so share/man/man1/threadline.1)
	printf '%s\n' "${expected[@]}" | sort >expected
	(cd "$PREFIX" && find . -type f -o -type l | sed 's|^\./||' | sort) >actual
	same_bytes expected actual
	for program in $PROGRAMS; do
		[ -x "$PREFIX/bin/$program" ] || { echo "$program not executable"; return 1; }
		cmp -s "$MAN_PAGES/$program.1" "$PREFIX/share/man/man1/$program.1" ||
			{ echo "$program.1 differs from the source page"; return 1; }
	done
}

@test "every installed program runs from the prefix" {
	run_each_program "$PREFIX/bin"
}

@test "the installed threadline finds its recorder through its link in bin" {
	skip_if_sanitized
	"$PREFIX/bin/threadline" -o picture.svg "$PREFIX/bin/sumguard" >out 2>err ||
		{ echo "status $?"; cat err; return 1; }
	[ "$(cat out)" = "Sum =  100.000000 " ]
	grep -qx 'threadline: 1 mutex, 4 acquisitions, 0 failed trylocks, at most 1 holder at once, waited [0-9.]* us' err
	xmllint --noout picture.svg
	cmp -s "$MAN_PAGES/threadline.1" "$PREFIX/share/man/man1/threadline.1"
}
