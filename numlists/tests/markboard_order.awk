# Checks one markboard run's standard output: exactly the four lines of
# each worker, in an order allowed in every run.  Set paths to the list
# paths in command-line order, separated by blanks (or pathfile to a file
# of them, one per line).  Prints each rule broken and exits 1 if any was.
function fail(why) { print "order: " why; bad = 1 }
function seen(kind, n) {
	if ((kind, n) in at) fail("a second " kind " line of worker " n)
	at[kind, n] = NR
}

BEGIN {
	if (pathfile != "") {
		# More paths than one argument can hold: one per line in pathfile.
		while ((getline line < pathfile) > 0) path[++files] = line
	} else
		files = split(paths, path, " ")
	for (n = 0; n < files; n++) worker[path[n + 1]] = n
}

/^Creazione del thread n\260 [0-9]+$/ { seen("creation", $5); next }
/^Gestisco il file: / {
	name = substr($0, 19)
	if (name in worker) seen("start", worker[name])
	else fail("start of an unknown list: " $0)
	next
}
/^Thread [0-9]+: ho terminato$/ { n = $2; sub(/:$/, "", n); seen("end", n); next }
/^Join completato con il thread [0-9]+, status = 0$/ {
	n = $6; sub(/,$/, "", n); seen("join", n); next
}
{ fail("unexpected line: " $0) }

END {
	for (n = 0; n < files; n++) {
		if (!(("creation", n) in at) || !(("start", n) in at) ||
		    !(("end", n) in at) || !(("join", n) in at)) {
			fail("a line of worker " n " is missing"); continue
		}
		if (n > 0 && at["creation", n] < at["creation", n - 1]) fail("creation " n " before creation " n - 1)
		if (n > 0 && at["join", n] < at["join", n - 1]) fail("join " n " before join " n - 1)
		if (at["join", n] < at["creation", files - 1]) fail("join " n " before the last creation")
		if (at["start", n] < at["creation", n]) fail("worker " n " started before its creation")
		if (at["end", n] < at["start", n]) fail("worker " n " ended before it started")
		if (at["join", n] < at["end", n]) fail("join " n " before worker " n " ended")
	}
	if (NR != 4 * files) fail(NR " lines, expected " 4 * files)
	exit bad
}
