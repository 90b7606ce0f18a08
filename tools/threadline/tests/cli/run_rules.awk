# Reads the Run that runevents prints (its events in their order) and
# checks the rules that every run must keep, whatever the scheduler did:
#  - a worker does nothing before its creator began to create it, and
#    everything before the join that collects it returns;
#  - no mutex of the program ever has two holders at once, a condition
#    variable's wait releasing its mutex and taking it back;
#  - the orders rise, and each thread's own events are in its order.
# Prints one line of counts, for the caller to compare:
#   creations N joins N workers N acquisitions N mutexes N
# and one "rule: ..." line per broken rule, then exits 1 if any was.
function fail(why) { print "rule: " why; bad = 1 }
function take(m, t) {
	acquisitions++
	mutex[m] = 1
	if (m in holder) fail("mutex " m " taken by " t " at " order " while " holder[m] " holds it")
	holder[m] = t
}
function release(m, t) {
	if (holder[m] != t) fail("mutex " m " released by " t " at " order " but held by " holder[m])
	delete holder[m]
}

$1 == "thread" || $1 == "end" || $1 == "child-output" { next }
{
	order = $1; t = $2; kind = $3; object = $4; other = $5; result = $6
	if (order <= last_order) fail("order " order " after " last_order)
	last_order = order
	if (t != 0) {
		if (!(t in born)) fail("thread " t " acts at " order " before its creation")
		if (t in joined) fail("thread " t " acts at " order " after its join")
		seen[t] = order
	}
}
kind == "create-begin" { born[object] = order }
kind == "create-end" && result == 0 { creations++ }
kind == "thread-start" { workers++ }
kind == "join-end" && result == 0 { joins++; joined[object] = order }
(kind == "mutex-locked" || kind == "mutex-trylock") && result == 0 { take(object, t) }
kind == "mutex-unlock" { release(object, t) }
kind == "cond-wait" { release(other, t) }
kind == "cond-woken" { take(other, t) }
END {
	print "creations " creations + 0 " joins " joins + 0 " workers " workers + 0 \
	    " acquisitions " acquisitions + 0 " mutexes " length(mutex)
	exit bad
}
