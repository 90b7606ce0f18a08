#!/usr/bin/env bash
# The benchmark: markboard on generated number lists against its floor,
# and the four small programs against a program that does nothing, all in
# one run.  The floor is markboard_floor, built beside the programs: one
# thread per list, created in order, each reading its list whole, then as
# many bytes as the table written into out.txt in large writes.  Times are
# medians of several runs, wall clock; markboard's runs are interleaved,
# floor and then each build in turn for every sample, so that a drift of
# the machine's speed moves them all alike.  Peak memory is the maximum
# resident set size that /usr/bin/time -v reports.
#
#   bench/run.sh [BIN [OTHER_BIN...]]
#
# BIN is the folder of the built programs (build/bin by default), where
# markboard_floor is taken from too; every OTHER_BIN (another build, say
# of an older commit) is timed in the same run, side by side.  RUNS
# (default 5) sets the runs per figure, SIZES the numbers of lists
# (default "2 64 1024 4096").
set -euo pipefail

cd "$(dirname "$0")/.."
bins=("$@")
[ "${#bins[@]}" -gt 0 ] || bins=(build/bin)
runs=${RUNS:-5}
sizes=${SIZES:-"2 64 1024 4096"}
small_batch=50		# runs of a small program in one timed sample
seed=20240601

missing=()
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian package: time)")
for tool in awk sort head cat nproc; do
	command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
	echo "bench/run.sh: missing: ${missing[*]}" >&2
	exit 1
fi
programs=$(grep -v '^#' programs.txt)
for bin in "${bins[@]}"; do
	for program in $programs; do
		[ -x "$bin/$program" ] || {
			echo "bench/run.sh: $bin/$program: not built (cmake -S . -B build && cmake --build build)" >&2
			exit 1
		}
	done
done
[ -x "${bins[0]}/markboard_floor" ] || {
	echo "bench/run.sh: ${bins[0]}/markboard_floor: not built (cmake --build build)" >&2
	exit 1
}
do_nothing=$(type -P true)

work=$(mktemp -d "${TMPDIR:-/tmp}/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for i in "${!bins[@]}"; do
	bins[i]=$(cd "${bins[i]}" && pwd)
done
cd "$work"

# The largest set of lists, of 10000 random values below 10000 each, from
# a fixed seed; the smaller sets are its first lists.
largest=0
for n in $sizes; do [ "$n" -le "$largest" ] || largest=$n; done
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

# Median of the numbers on standard input.
median() {
	sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

now() { date +%s%N; }

# seconds COUNT COMMAND...: the median wall time, in seconds, of one run
# of COMMAND, from $runs samples of COUNT runs each.
seconds() {
	local count=$1 sample start k
	shift
	for sample in $(seq "$runs"); do
		start=$(now)
		for ((k = 0; k < count; k++)); do
			"$@" >/dev/null 2>&1 </dev/null
		done
		echo $(( $(now) - start ))
	done | median | awk -v count="$count" '{ printf "%.6f", $1 / count / 1e9 }'
}

# peak_kib COMMAND...: the maximum resident set size of one run, in KiB.
peak_kib() {
	/usr/bin/time -v -o rusage "$@" >/dev/null 2>&1 </dev/null || true
	awk -F': ' '/Maximum resident set size/ { print $2 }' rusage
}

# interleaved PROGRAM...: for each of $runs samples, one run of every
# PROGRAM in turn on the lists in $lists; prints the median wall time of
# each, one a line, in the order given.  The clock is the shell's own, so
# no process is started around a run to read it.
interleaved() {
	local sample i start
	for i in $(seq $#); do	# once each unmeasured: caches and out.txt
		"${!i}" "${lists[@]}" >/dev/null 2>&1 </dev/null || true
	done
	for sample in $(seq "$runs"); do
		for i in $(seq $#); do
			start=${EPOCHREALTIME/./}
			"${!i}" "${lists[@]}" >/dev/null 2>&1 </dev/null || true
			echo "$i $(( ${EPOCHREALTIME/./} - start ))"
		done
	done >samples
	for i in $(seq $#); do
		awk -v i="$i" '$1 == i { print $2 }' samples | median |
		    awk '{ printf "%.6f\n", $1 / 1e6 }'
	done
}

echo "machine: $(nproc) cores; $runs runs a figure, medians; wall clock"
echo
printf '%-10s %6s %10s %10s %8s %10s %10s %12s  %s\n' program lists seconds \
    floor ratio 'peak KiB' 'floor KiB' 'ms per list' build
floor_bin=${bins[0]}/markboard_floor
for n in $sizes; do
	lists=()
	for ((f = 0; f < n; f++)); do lists+=("$(printf 'lists/%05d' "$f")"); done
	programs=("$floor_bin")
	for bin in "${bins[@]}"; do programs+=("$bin/markboard"); done
	mapfile -t times < <(interleaved "${programs[@]}")
	floor_kib=$(peak_kib "$floor_bin" "${lists[@]}")
	for i in "${!bins[@]}"; do
		mark_kib=$(peak_kib "${bins[i]}/markboard" "${lists[@]}")
		awk -v n="$n" -v s="${times[i + 1]}" -v f="${times[0]}" \
		    -v k="$mark_kib" -v fk="$floor_kib" -v bin="${bins[i]}" 'BEGIN {
			printf "%-10s %6d %10.4f %10.4f %8.2f %10d %10d %12.4f  %s\n",
			    "markboard", n, s, f, s / f, k, fk, s * 1000 / n, bin
		}'
	done
done

echo
printf '%-10s %10s %10s %8s %10s  %s\n' program seconds true ratio 'peak KiB' build
true_s=$(seconds "$small_batch" "$do_nothing")
true_kib=$(peak_kib "$do_nothing")
# Every program but markboard (timed above) and numroll (it asks for a
# count and writes a file).
small_programs=$(printf '%s\n' $programs | grep -vx -e markboard -e numroll)
for bin in "${bins[@]}"; do
	for program in $small_programs; do
		s=$(seconds "$small_batch" "$bin/$program")
		kib=$(peak_kib "$bin/$program")
		awk -v p="$program" -v s="$s" -v t="$true_s" -v k="$kib" -v bin="$bin" 'BEGIN {
			printf "%-10s %10.6f %10.6f %8.2f %10d  %s\n", p, s, t, s / t, k, bin
		}'
	done
done
echo "(true: $true_kib KiB peak)"

# The recorder alone: markboard on 1024 lists and cellteam, each started
# by runevents (built with the tests) without the recorder and with it;
# nothing is drawn.  The two alternate sample by sample, so that a change
# in the machine's load falls on both.  The ratio is what watching costs.
echo
printf '%-10s %6s %10s %10s %8s  %s\n' program lists untraced recorded ratio build
if [ ! -e lists/01023 ]; then
	awk -v seed="$seed" 'BEGIN {
		srand(seed)
		for (f = 0; f < 1024; f++) {
			path = sprintf("lists/%05d", f)
			for (k = 0; k < 10000; k++)
				print int(rand() * 10000) >path
			close(path)
		}
	}'
fi
lists=()
for ((f = 0; f < 1024; f++)); do lists+=("$(printf 'lists/%05d' "$f")"); done

# side_by_side COUNT RUNEVENTS PROGRAM [ARGUMENT...]: the medians, in
# seconds, of one run untraced and of one recorded, from $runs samples
# of COUNT runs each.
side_by_side() {
	local count=$1 runevents=$2 sample start middle k
	shift 2
	for sample in $(seq "$runs"); do
		start=$(now)
		for ((k = 0; k < count; k++)); do
			"$runevents" -n "$@" >/dev/null 2>&1 </dev/null
		done
		middle=$(now)
		for ((k = 0; k < count; k++)); do
			"$runevents" -r "$@" >/dev/null 2>&1 </dev/null
		done
		echo $((middle - start)) $(($(now) - middle))
	done >pairs
	for column in 1 2; do
		cut -d' ' -f"$column" pairs | median
	done | awk -v count="$count" '{ printf "%.6f ", $1 / count / 1e9 } END { print "" }'
}

for bin in "${bins[@]}"; do
	if [ ! -x "$bin/runevents" ] || [ ! -e "$bin/libthreadline.so" ]; then
		echo "(no runevents or libthreadline.so in $bin: built without the tests?)"
		continue
	fi
	for program in markboard cellteam; do
		if [ "$program" = markboard ]; then
			args=("${lists[@]}") count=1 n=1024
		else
			args=() count=$small_batch n=0
		fi
		read -r plain recorded < <(side_by_side "$count" "$bin/runevents" "$bin/$program" "${args[@]}")
		awk -v p="$program" -v n="$n" -v u="$plain" -v r="$recorded" -v bin="$bin" 'BEGIN {
			printf "%-10s %6s %10.6f %10.6f %8.2f  %s\n", p, n ? n : "-", u, r, r / u, bin
		}'
	done
done
