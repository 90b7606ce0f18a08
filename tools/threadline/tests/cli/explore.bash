# Helpers of the --explore tests (explore.bats, explore_memory.bats).

# explored [OPTION...] PROGRAM [ARGUMENT...]: threadline --explore, the
# report in report.json, its standard error in err, its status in $status.
# A hang ends it with status 137.
explored() {
	status=0
	timeout --signal=KILL 300 "$BIN/threadline" --explore --report report.json "$@" \
	    </dev/null >out 2>err || status=$?
}

# field NAME: one field of the report.
field() {
	python3 -c 'import json, sys; print(json.load(open("report.json"))[sys.argv[1]])' "$1"
}
