#!/bin/sh
# The demonstration tour: each threaded program beside its one-thread
# twin, and one line per pair that says whether both computed the same.
# Usage: tools/tour.sh [BUILD_DIR]   (default: build)

build=${1:-build}
bin=$(cd "$build/bin" 2>/dev/null && pwd) || {
	echo "tour: $build/bin: no built programs there; build first" >&2
	exit 1
}
pictures=$(cd "$build" && pwd)/threadline
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tour.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
differences=0

heading() {
	printf '\n==== %s ====\n\n' "$1"
}

# verdict WHAT FILE_A FILE_B: one line telling whether the two agree;
# two empty results agree on nothing.
verdict() {
	if [ -s "$2" ] && cmp -s "$2" "$3"; then
		printf '\n>>> same result: %s\n' "$1"
	else
		printf '\n>>> DIFFERENT results: %s\n' "$1"
		differences=$((differences + 1))
	fi
}

heading "cellteam: one thread per cell of C = A x B (the thread lines interleave differently each run)"
"$bin/cellteam" | tee "$scratch/cellteam.out"
heading "cellsolo: the same product in one thread"
"$bin/cellsolo" | tee "$scratch/cellsolo.out"
tail -n 10 "$scratch/cellteam.out" >"$scratch/cellteam.C"
tail -n 10 "$scratch/cellsolo.out" >"$scratch/cellsolo.C"
verdict "the ten rows of C from cellteam and cellsolo are identical" \
    "$scratch/cellteam.C" "$scratch/cellsolo.C"

heading "sumguard: four threads add their partial sums of 25 elements each into one total under a mutex"
"$bin/sumguard" | tee "$scratch/sumguard.out"
heading "sumsolo: the same dot product in one thread"
"$bin/sumsolo" | tee "$scratch/sumsolo.out"
verdict "the totals of sumguard and sumsolo agree" \
    "$scratch/sumguard.out" "$scratch/sumsolo.out"

# The number lists: markboard writes ./out.txt, so this pair works in the
# scratch folder.
cd "$scratch" || exit 1
heading "numroll: two lists of random values (the counts come on standard input)"
for count in 20 30; do
	printf '$ echo %s | numroll list%s\n' "$count" "$count"
	echo "$count" | "$bin/numroll" "list$count"
done
heading "markboard: one thread per list marks the values it holds, then the table goes to ./out.txt"
"$bin/markboard" list20 list30
printf '\nThe first lines of ./out.txt (value, then an X in the column of each list that holds it):\n'
head -n 12 out.txt
printf '\n'
: >distinct
: >marked
column=9
for count in 20 30; do
	values=$(sort -un "list$count" | wc -l)
	marks=$(cut -c "$column" out.txt | grep -c X)
	printf 'list%s: %s values, %s distinct; its column in out.txt has %s X\n' \
	    "$count" "$count" "$values" "$marks"
	echo "$values" >>distinct
	echo "$marks" >>marked
	column=$((column + 5))
done
verdict "each column of out.txt has as many X as its list has distinct values" \
    distinct marked

# Pictures of one real run of each threaded program.  Their output was
# shown above, so only threadline's summary is shown here.
heading "threadline: a timeline of each threaded run, one lane per thread"
if [ -x "$bin/threadline" ] && mkdir -p "$pictures"; then
	for run in cellteam sumguard "markboard list20 list30"; do
		set -- $run
		[ -x "$bin/$1" ] || continue
		printf '$ threadline -o %s.svg --json %s.json --text=%s.txt %s >/dev/null\n' \
		    "$build/threadline/$1" "$build/threadline/$1" "$build/threadline/$1" "$run"
		program=$1
		shift
		"$bin/threadline" -o "$pictures/$program.svg" --json "$pictures/$program.json" \
		    --text="$pictures/$program.txt" "$bin/$program" "$@" >/dev/null
		printf '\n'
	done
	printf 'Open the .svg files in %s in a web browser; hover over a dot to see the line printed there.\n' "$build/threadline"
	printf 'The .json files open in Perfetto (ui.perfetto.dev) or chrome://tracing; the .txt files list every event.\n'
else
	printf 'threadline is not built; no pictures.\n'
fi

# What the synchronization forces, and what is luck: sumguard's line
# against two lines that nothing orders (a small test program).
heading "threadline --orders: which orders are forced, and which are luck"
if [ -x "$bin/threadline" ]; then
	printf '$ threadline --orders sumguard >/dev/null\n'
	"$bin/threadline" --orders "$bin/sumguard" >/dev/null
	printf '\nsumguard prints its one line after joining all four workers: it is\n'
	printf 'forced after the end of every other thread, in every run.\n\n'
	if [ -x "$bin/ordersdemo" ]; then
		printf '$ threadline --orders --runs 20 ordersdemo race >/dev/null\n'
		"$bin/threadline" --orders --runs 20 "$bin/ordersdemo" race >/dev/null
		printf '\nTwo workers print one line each with nothing between them: their\n'
		printf 'lines are free, and over 20 runs they may well come in both orders;\n'
		printf 'only main'"'"'s line after both joins is forced.\n'
	fi
else
	printf 'threadline is not built.\n'
fi

# explore_and_replay EXAMPLE PICTURE FINDING: every run of
# examples/EXAMPLE, then the replay of the first schedule on a line of
# the report that begins with FINDING, drawn into PICTURE; standard
# input says what the picture shows.
explore_and_replay() {
	local example=$1 picture=$2 finding=$3 schedule words
	words=$(cat)
	if ! [ -x "$bin/threadline" ] || ! [ -x "$bin/examples/$example" ]; then
		printf 'threadline or examples/%s is not built.\n' "$example"
		return
	fi
	printf '$ threadline --explore examples/%s\n' "$example"
	"$bin/threadline" --explore "$bin/examples/$example" 2>"$scratch/explore.txt"
	cat "$scratch/explore.txt"
	schedule=$(sed -n "s/^$finding//p" "$scratch/explore.txt" | head -n 1)
	if [ -n "$schedule" ] && mkdir -p "$pictures"; then
		printf '\n$ threadline --replay %s -o %s/%s examples/%s\n' "$schedule" \
		    "$build/threadline" "$picture" "$example"
		"$bin/threadline" --replay "$schedule" -o "$pictures/$picture" "$bin/examples/$example"
		printf '\n%s/%s is that run: %s\n' "$build/threadline" "$picture" "$words"
	fi
}

# Every run of two threads that take two locks in opposite orders: the
# deadlock that plain runs almost never show, and the picture of its
# replay.
heading "threadline --explore: the deadlock of two locks taken in opposite orders"
explore_and_replay lockorder deadlock.svg 'threadline: deadlock, schedule ' <<'EOF'
each worker holds one lock and waits for
the other's. examples/lockorder_fixed takes them in one order.
EOF

# Every run of sumguard's racy twin, built with -fsanitize=thread so that
# each access to the total is a choice point: the lost updates, and the
# picture of one run that loses one.
heading "threadline --explore: every sum that sumguard without its mutex can print"
explore_and_replay instrumented/racysum racysum.svg 'threadline:     schedule ' <<'EOF'
it lost an update: two threads read the total
before either wrote it back (built with gcc -fsanitize=thread).
EOF

[ "$differences" -eq 0 ]
