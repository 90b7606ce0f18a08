# The first run of every program once it is installed, shared by the
# install test (programs in a prefix) and the package test (programs on
# PATH).  Plain bash: package.sh sources it too.

# The runs: program | status | first line of standard output (printf %b) |
# arguments | standard input.  markboard reads the lists one and two that
# run_each_program writes.
first_runs() {
	cat <<-'RUNS'
	cellteam|0|MATRIX MAIN THREAD: The A array is ;||
	cellsolo|0|MATRIX: The A array is;||
	sumguard|0|Sum =  100.000000 ||
	sumsolo|0|Sum =  100.000000 ||
	numroll|0|Digitare il numero di elementi da generare: Generazione effettuata. I valori sono stati salvati sul file list|list|3
	markboard|0|Creazione del thread n\260 0|one two|
	RUNS
}

# run_each_program DIR: every program once, from DIR or, when DIR is
# empty, from PATH, in the current folder: its status, a silent standard
# error, its first line and what it wrote.  The runs must cover exactly
# the programs in PROGRAMS.  Says what went wrong and returns 1 at the
# first fault.
run_each_program() {
	local dir=$1 program status first arguments answer actual ran=()
	printf '0\n1\n' >one
	printf '1\n2\n' >two
	while IFS='|' read -r program status first arguments answer; do
		printf '%s\n' "$answer" >answer
		actual=0
		# shellcheck disable=SC2086
		"${dir:+$dir/}$program" $arguments <answer >out 2>err || actual=$?
		[ "$actual" -eq "$status" ] ||
			{ cat err; echo "$program: status $actual, expected $status"; return 1; }
		[ ! -s err ] || { cat err; echo "$program wrote to standard error"; return 1; }
		[ "$(head -n 1 out)" = "$(printf '%b' "$first")" ] ||
			{ echo "$program: first line '$(head -n 1 out)'"; return 1; }
		case $program in
		cellteam)
			[ "$(wc -l <out)" -eq 433 ] || { echo "cellteam: $(wc -l <out) lines"; return 1; } ;;
		numroll)
			[ "$(wc -l <list)" -eq 3 ] || { echo "numroll: the list has $(wc -l <list) lines"; return 1; } ;;
		markboard)
			[ "$(wc -c <out.txt)" -eq 190000 ] ||
				{ echo "markboard: out.txt is not 10000 lines of 19 bytes"; return 1; }
			[ "$(head -n 3 out.txt)" = "$(printf '    0:  X         \n    1:  X    X    \n    2:       X    ')" ] ||
				{ echo "markboard: out.txt begins:"; head -n 3 out.txt; return 1; } ;;
		esac
		echo "ran $program: status $actual, '$(head -n 1 out)'"
		ran+=("$program")
	done < <(first_runs)
	# shellcheck disable=SC2086
	[ "$(printf '%s\n' "${ran[@]}" | sort)" = "$(printf '%s\n' $PROGRAMS | sort)" ] ||
		{ echo "the runs cover '${ran[*]}', the programs are '$PROGRAMS'"; return 1; }
}
