# Checks the order of one cellteam run's output (lines 23 to 422, the
# thread lines) against the rules that hold in every run; prints each
# rule broken and exits 1 if any was.  Which lines occur, and their exact
# text, is checked apart.
function fail(why) { print "order: " why; bad = 1 }

NR < 23 || NR > 422 { next }
$1 == "MATRIX" && $2 == "MAIN" && $4 == "thread" { created[$5] = NR; next }
$1 == "MATRIX" && $2 == "MAIN" && $4 == "child" { joined[$5] = NR; next }
$1 == "MATRIX" && $2 == "THREAD" {
	n = $3; sub(/:$/, "", n)
	if ($4 == "processing") processing[n] = NR
	else if ($4 == "complete") complete[n] = NR
	next
}

END {
	for (n = 0; n < 100; n++) {
		if (!(n in created) || !(n in joined) || !(n in processing) || !(n in complete)) {
			fail("a line of worker " n " is missing"); continue
		}
		if (n > 0 && created[n] < created[n - 1]) fail("creation " n " before creation " n - 1)
		if (n > 0 && joined[n] < joined[n - 1]) fail("join " n " before join " n - 1)
		if (joined[n] < created[99]) fail("join " n " before creation 99")
		if (complete[n] < processing[n]) fail("worker " n " complete before processing")
		if (joined[n] < complete[n]) fail("join " n " before worker " n " complete")
		if (n > 0 && processing[n] < created[n - 1]) fail("worker " n " before creation " n - 1)
	}
	exit bad
}
