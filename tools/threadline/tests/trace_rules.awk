# Reads a threadline trace and checks the rules every trace must keep:
#  - every worker's events lie within its own span, from its creator
#    entering pthread_create to the end of the join that collected it;
#  - no mutex of the program ever has two holders at once.
# Prints one line of counts (for the caller to compare):
#   creations N joins N workers N acquisitions N mutexes N
# and one "rule: ..." line per broken rule, then exits 1 if any was.
# The trace must be sorted by time first: sort -s -n -k1,1.
function fail(why) { print "rule: " why; bad = 1 }

$1 == "threadline" || $1 == "dropped" { next }
$1 == "thread" { if ($4 == "worker") worker[$2] = 1; next }
{
	time = $1; lane = $2; kind = $3
	if (lane != 0 && !(lane in first)) first[lane] = time
	if (lane != 0) last[lane] = time
}
kind == "create-begin" { born[$4 + 1] = time }
kind == "create-end" && $5 == 0 { creations++; lane_of[$6] = $4 + 1 }
kind == "join-end" && $5 == 0 {
	joins++
	if (!($4 in lane_of)) fail("join of a handle never created: " $4)
	else { joined[lane_of[$4]] = time; delete lane_of[$4] }
}
(kind == "locked" || kind == "trylock") && $5 == 1 && $6 == 0 {
	acquisitions++
	mutex[$4] = 1
	if ($4 in holder) fail("mutex " $4 " taken by lane " lane " at " time " while lane " holder[$4] " holds it")
	holder[$4] = lane
}
kind == "unlock" && $5 == 1 && $6 == 0 {
	if (holder[$4] != lane) fail("mutex " $4 " released by lane " lane " which does not hold it")
	delete holder[$4]
}
END {
	for (lane in worker) {
		workers++
		if (!(lane in born)) { fail("lane " lane " has no creation"); continue }
		if (!(lane in joined)) { fail("lane " lane " was never joined"); continue }
		if (first[lane] < born[lane]) fail("lane " lane " acts before its creation")
		if (last[lane] > joined[lane]) fail("lane " lane " acts after its join")
	}
	for (m in mutex) mutexes++
	printf "creations %d joins %d workers %d acquisitions %d mutexes %d\n",
	    creations, joins, workers, acquisitions, mutexes
	exit bad
}
