#!/usr/bin/env bash
# The benchmark: every program against a baseline timed in the same run.
#
#   bench/run.sh [--quick] [BIN [OTHER_BIN...]]
#
# BIN is the folder of the built programs (build/bin by default); the
# baselines are taken from the same build: BIN/markboard_floor and
# BIN/markboard_floor_helped, the clock
# BIN/bench_timer, and the plain C programs in BIN/../bench/plain.  Every
# OTHER_BIN (another build, say of an older commit) is timed in the same
# runs, side by side.
#
#  - markboard, on generated lists, against three baselines: the floor
#    (bench/floor.c: what any markboard must at least do, with the same
#    table and no messages, and with markboard's threads), the helped
#    floor (the same with threads besides, for the work markboard's main
#    does alone) and the plain C program of the lesson's steps
#    (bench/plain/markboard.c).  No correct markboard can beat the floor,
#    and no markboard the helped one.
#  - cellteam, cellsolo, sumguard, sumsolo and numroll against their
#    plain C programs (bench/plain/), which print the same bytes.
#  - the recorder: markboard and cellteam started by runevents (built
#    with the tests), untraced and recorded.
#
# Each figure is the median of RUNS whole runs of a process, from its
# start to its end, timed by bench_timer with no shell in between; the
# commands of one table row run interleaved, round after round, each
# round in an order of its own, so that a drift of the machine's speed
# falls on all of them alike; before each markboard run the file systems
# are synced, so that no run pays for writing back the last one's table.
# The ratio
# is the program's median over the baseline's.  Everything is measured
# on all the processors and again on two (taskset -c 0,1, or the first
# two this process may run on), where there are more than two.  Peak
# memory is the median maximum resident set size.
#
# RUNS (default 7) sets the runs of a markboard figure, SMALL_RUNS
# (default 201) those of the others, SIZES the numbers of lists (default
# "2 64 1024 10000").  --quick (RUNS=3, SMALL_RUNS=5, SIZES="2 64") takes
# a few seconds and is what the tests run, so that the script keeps
# working; any run that fails makes the script fail.
set -euo pipefail

quick=0
if [ "${1:-}" = --quick ]; then
	quick=1
	shift
fi
bins=("$@")
[ "${#bins[@]}" -gt 0 ] || bins=("$(dirname "$0")/../build/bin")
if [ "$quick" = 1 ]; then
	runs=${RUNS:-3} small_runs=${SMALL_RUNS:-5} sizes=${SIZES:-"2 64"}
	recorded_lists=64
else
	runs=${RUNS:-7} small_runs=${SMALL_RUNS:-201}
	sizes=${SIZES:-"2 64 1024 10000"}
	recorded_lists=1024
fi
seed=20240601

fail() {
	echo "bench/run.sh: $*" >&2
	exit 1
}

for tool in awk nproc; do
	command -v "$tool" >/dev/null || fail "missing: $tool"
done
# The programs of programs.txt; all but markboard are the small ones.
mapfile -t small_programs < <(grep -v -e '^#' -e '^markboard$' \
    "$(dirname "$0")/../programs.txt")
[ "${#small_programs[@]}" -gt 0 ] || fail "programs.txt: no programs"
for i in "${!bins[@]}"; do
	[ -d "${bins[i]}" ] || fail "${bins[i]}: no such folder"
	bins[i]=$(cd "${bins[i]}" && pwd)
	for program in "${small_programs[@]}" markboard; do
		[ -x "${bins[i]}/$program" ] ||
		    fail "${bins[i]}/$program: not built (cmake --preset default && cmake --build build)"
	done
done
timer=${bins[0]}/bench_timer
floor=${bins[0]}/markboard_floor
helped=${bins[0]}/markboard_floor_helped
plain=$(cd "${bins[0]}/.." && pwd)/bench/plain
for program in "$timer" "$floor" "$helped" "$plain/markboard" \
    "${small_programs[@]/#/$plain/}"; do
	[ -x "$program" ] || fail "$program: not built (cmake --build build)"
done

# The processor sets: all, and two where there are more: 0 and 1, or
# the first two that this process may run on.
cpu_sets=(all)
if [ "$(nproc)" -gt 2 ]; then
	command -v taskset >/dev/null ||
	    fail "missing: taskset (Debian package: util-linux)"
	cpu_sets+=("$(taskset -pc $$ | sed 's/.*: //' | tr , '\n' |
	    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' |
	    head -n 2 | paste -sd,)")
fi
# on CPUS COMMAND...: COMMAND on the processor set CPUS.
on() {
	local cpus=$1
	shift
	if [ "$cpus" = all ]; then
		"$@"
	else
		taskset -c "$cpus" "$@"
	fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The largest set of lists, of 10000 random values below 10000 each, from
# a fixed seed; the smaller sets are its first lists.
largest=$recorded_lists
for n in $sizes; do
	[ "$n" -ge 2 ] || fail "SIZES: $n: markboard takes two lists or more"
	[ "$n" -le "$largest" ] || largest=$n
done
mkdir lists
awk -v seed="$seed" -v files="$largest" 'BEGIN {
	srand(seed)
	for (f = 0; f < files; f++) {
		path = sprintf("lists/%05d", f)
		for (k = 0; k < 10000; k++)
			print int(rand() * 10000) >path
		close(path)
	}
}'
# arguments N: a file of the paths of the first N lists, one a line.
arguments() {
	awk -v n="$1" 'BEGIN { for (f = 0; f < n; f++) printf "lists/%05d\n", f }' >"args.$1"
	echo "args.$1"
}

echo "machine: $(nproc) processors; medians of whole runs: $runs a markboard figure, $small_runs a small program's"
for i in "${!bins[@]}"; do
	echo "build $((i + 1)): ${bins[i]}"
done

# The markboard table: for each number of lists, the floor, the helped
# floor, the plain program and every build's markboard in one
# interleaved measure.
echo
printf '%-4s %6s %10s %10s %10s %10s %8s %8s %8s %9s %9s  %s\n' cpus lists \
    markboard floor helped plain 'x floor' 'x helped' 'x plain' 'peak KiB' 'ms/list' build
for cpus in "${cpu_sets[@]}"; do
	for n in $sizes; do
		commands=("$floor" :: "$helped" :: "$plain/markboard")
		for bin in "${bins[@]}"; do
			commands+=(:: "$bin/markboard")
		done
		# Synced before each run: the writing back of the last run's
		# table, up to 500 MB, would fall on the next one.
		figures=$(on "$cpus" "$timer" -s -r "$runs" -a "$(arguments "$n")" \
		    -- "${commands[@]}")
		for i in "${!bins[@]}"; do
			awk -v cpus="$cpus" -v n="$n" -v build=$((i + 1)) \
			    -v row=$((i + 4)) 'NR == 1 { floor = $1 }
			    NR == 2 { helped = $1 }
			    NR == 3 { plain = $1 }
			    NR == row { s = $1; kib = $4 }
			    END {
				printf "%-4s %6d %10.4f %10.4f %10.4f %10.4f %8.2f %8.2f %8.2f %9d %9.4f  %d\n",
				    cpus, n, s, floor, helped, plain, s / floor, s / helped,
				    s / plain, kib, s * 1000 / n, build
			    }' <<<"$figures"
		done
	done
done

# The small programs, each against its plain C program; numroll writes
# 10000 values into a file of the work folder.
echo 10000 >count
echo
printf '%-4s %-9s %10s %10s %7s %9s %9s  %s\n' cpus program seconds plain \
    ratio 'peak KiB' 'plain KiB' build
for cpus in "${cpu_sets[@]}"; do
	for program in "${small_programs[@]}"; do
		args=()
		[ "$program" != numroll ] || args=(rolled)
		commands=("$plain/$program" "${args[@]}")
		for bin in "${bins[@]}"; do
			commands+=(:: "$bin/$program" "${args[@]}")
		done
		figures=$(on "$cpus" "$timer" -r "$small_runs" -w 3 -i count \
		    -- "${commands[@]}")
		for i in "${!bins[@]}"; do
			awk -v cpus="$cpus" -v p="$program" -v build=$((i + 1)) \
			    -v row=$((i + 2)) 'NR == 1 { plain = $1; plain_kib = $4 }
			    NR == row { s = $1; kib = $4 }
			    END {
				printf "%-4s %-9s %10.6f %10.6f %7.3f %9d %9d  %d\n",
				    cpus, p, s, plain, s / plain, kib, plain_kib, build
			    }' <<<"$figures"
		done
	done
done

# The recorder alone: markboard and cellteam, each started by runevents
# without the recorder and with it; nothing is drawn.  The ratio is what
# watching costs.
echo
printf '%-4s %-9s %6s %10s %10s %7s  %s\n' cpus program lists untraced \
    recorded ratio build
for cpus in "${cpu_sets[@]}"; do
	for i in "${!bins[@]}"; do
		bin=${bins[i]}
		if [ ! -x "$bin/runevents" ] || [ ! -e "$bin/libthreadline.so" ]; then
			echo "(no runevents or libthreadline.so in $bin: built without the tests?)"
			continue
		fi
		# A sanitizer's runtime must come first in the process: no
		# preloaded recorder can go before it.  (grep reads all of ldd's
		# output: with -q it could stop first, and under pipefail ldd's
		# broken pipe would fail the test.)
		if ldd "$bin/runevents" | grep -e libasan -e libtsan >/dev/null; then
			echo "(the recorder cannot run in $bin: built with the sanitizers)"
			continue
		fi
		for program in markboard cellteam; do
			if [ "$program" = markboard ]; then
				n=$recorded_lists count=$runs
				argfile=(-a "$(arguments "$n")")
			else
				n=- count=$((small_runs / 4 + 1)) argfile=()
			fi
			figures=$(on "$cpus" "$timer" -r "$count" "${argfile[@]}" -- \
			    "$bin/runevents" -n "$bin/$program" :: \
			    "$bin/runevents" -r "$bin/$program")
			awk -v cpus="$cpus" -v p="$program" -v n="$n" \
			    -v build=$((i + 1)) 'NR == 1 { u = $1 } NR == 2 { r = $1 }
			    END {
				printf "%-4s %-9s %6s %10.6f %10.6f %7.2f  %d\n",
				    cpus, p, n, u, r, r / u, build
			    }' <<<"$figures"
		done
	done
done
