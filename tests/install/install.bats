#!/usr/bin/env bats
# cmake --install into a temporary prefix: exactly the programs, threadline
# and their manual pages land there, and every installed program runs
# from there.

load ../lib/common

setup_file() {
	export PREFIX=$BATS_FILE_TMPDIR/prefix
	"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$BATS_FILE_TMPDIR/install.log" 2>&1 ||
		{ cat "$BATS_FILE_TMPDIR/install.log"; return 1; }
}

setup() {
	enter_workdir
}

@test "the build installs all six programs" {
	# A program missing from the build would otherwise drop out of every
	# check below without a word.
	[ "$PROGRAMS" = "cellteam cellsolo sumguard sumsolo numroll markboard" ] ||
		{ echo "installed programs: '$PROGRAMS'"; return 1; }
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

# run_installed PROGRAM STATUS FIRST_LINE [ARGS...]: the installed program,
# from an empty folder, its status and the first line of its output.
run_installed() {
	local program=$1 status=$2 first=$3
	shift 3
	local actual=0
	"$PREFIX/bin/$program" "$@" >out 2>err <"${STDIN:-/dev/null}" || actual=$?
	[ "$actual" -eq "$status" ] || { echo "$program: status $actual, expected $status"; cat err; return 1; }
	[ ! -s err ] || { echo "$program: stderr:"; cat err; return 1; }
	[ "$(head -n 1 out)" = "$first" ] ||
		{ echo "$program: first line '$(head -n 1 out)', expected '$first'"; return 1; }
}

@test "every installed program runs from the prefix" {
	run_installed cellteam 0 "MATRIX MAIN THREAD: The A array is ;"
	[ "$(wc -l <out)" -eq 433 ]
	run_installed cellsolo 0 "MATRIX: The A array is;"
	run_installed sumguard 0 "Sum =  100.000000 "
	run_installed sumsolo 0 "Sum =  100.000000 "
	printf '3\n' >answer
	STDIN=answer run_installed numroll 0 \
	    "Digitare il numero di elementi da generare: Generazione effettuata. I valori sono stati salvati sul file list" list
	[ "$(wc -l <list)" -eq 3 ]
	printf '0\n1\n' >one
	printf '1\n2\n' >two
	run_installed markboard 0 "$(printf 'Creazione del thread n\260 0')" one two
	[ "$(wc -c <out.txt)" -eq 190000 ]
	[ "$(head -n 3 out.txt)" = "$(printf '    0:  X         \n    1:  X    X    \n    2:       X    ')" ]
}

@test "the installed threadline finds its recorder through its link in bin" {
	"$PREFIX/bin/threadline" -o picture.svg "$PREFIX/bin/sumguard" >out 2>err ||
		{ echo "status $?"; cat err; return 1; }
	[ "$(cat out)" = "Sum =  100.000000 " ]
	grep -qx 'threadline: 1 mutex, 4 acquisitions, 0 failed trylocks, at most 1 holder at once, waited [0-9.]* us' err
	xmllint --noout picture.svg
	cmp -s "$MAN_PAGES/threadline.1" "$PREFIX/share/man/man1/threadline.1"
}
