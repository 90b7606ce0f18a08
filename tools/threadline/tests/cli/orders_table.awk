# The table of threadline --orders as tab-separated fields, one row per
# printed line: line, thread, after, why, before, why, text, the places
# seen (with --runs, else empty) and how far the bounds hold ("every",
# "this", "all K"); "-" where there is no bound.  The columns are found
# by the table's heading.
function trim(s) {
	sub(/^ +/, "", s)
	sub(/ +$/, "", s)
	return s
}
function bound(field,    number) {
	field = trim(field)
	number = field
	sub(/ .*/, "", number)
	reason = field
	if (index(reason, " ") > 0)
		sub(/^[^ ]+ /, "", reason)
	else
		reason = ""
	return number
}
/^ *line  thread  / && !heading {
	heading = 1
	holds = index($0, "holds")
	seen = index($0, "seen")
	after = index($0, "after")
	before = index($0, "before")
	text = index($0, "text")
	next
}
heading && /^ *[0-9]+  / {
	split(trim(substr($0, 1, holds - 1)), first, / +/)
	held = seen ? trim(substr($0, holds, seen - holds)) : trim(substr($0, holds, after - holds))
	places = seen ? trim(substr($0, seen, after - seen)) : ""
	a = bound(substr($0, after, before - after))
	a_why = reason
	b = bound(substr($0, before, text - before))
	b_why = reason
	printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", first[1], first[2], a, a_why, b, b_why,
	    substr($0, text), places, held
}
