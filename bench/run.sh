#!/usr/bin/env bash
# The benchmark: markboard on generated number lists against the I/O
# floor (cat of the same lists, and as many bytes written as the table
# holds), and the four small programs against a program that does
# nothing, all in one run.  Times are medians of several runs, wall clock;
# peak memory is the maximum resident set size that /usr/bin/time -v
# reports.
#
#   bench/run.sh [BIN [OTHER_BIN...]]
#
# BIN is the folder of the built programs (build/bin by default); every
# OTHER_BIN (another build, say of an older commit) is timed in the same
# run, side by side.  RUNS (default 5) sets the runs per figure, SIZES the
# numbers of lists (default "2 64 1024 4096").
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
for bin in "${bins[@]}"; do
	for program in markboard cellteam cellsolo sumguard sumsolo; do
		[ -x "$bin/$program" ] || {
			echo "bench/run.sh: $bin/$program: not built (cmake -S . -B build && cmake --build build)" >&2
			exit 1
		}
	done
done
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

floor() {	# floor TABLE_BYTES LIST...
	local bytes=$1
	shift
	cat "$@" >/dev/null && head -c "$bytes" /dev/zero >out.txt
}

echo "machine: $(nproc) cores; $runs runs a figure, medians; wall clock"
echo
printf '%-10s %6s %10s %10s %8s %10s %10s %12s  %s\n' program lists seconds \
    floor ratio 'peak KiB' 'floor KiB' 'ms per list' build
for n in $sizes; do
	lists=()
	for ((f = 0; f < n; f++)); do lists+=("$(printf 'lists/%05d' "$f")"); done
	bytes=$((10000 * (5 * n + 9)))
	floor_s=$(seconds 1 floor "$bytes" "${lists[@]}")
	floor_kib=$(peak_kib bash -c 'cat "${@:2}" >/dev/null && head -c "$1" /dev/zero >out.txt' floor "$bytes" "${lists[@]}")
	for bin in "${bins[@]}"; do
		mark_s=$(seconds 1 "$bin/markboard" "${lists[@]}")
		mark_kib=$(peak_kib "$bin/markboard" "${lists[@]}")
		awk -v n="$n" -v s="$mark_s" -v f="$floor_s" -v k="$mark_kib" \
		    -v fk="$floor_kib" -v bin="$bin" 'BEGIN {
			printf "%-10s %6d %10.4f %10.4f %8.2f %10d %10d %12.4f  %s\n",
			    "markboard", n, s, f, s / f, k, fk, s * 1000 / n, bin
		}'
	done
done

echo
printf '%-10s %10s %10s %8s %10s  %s\n' program seconds true ratio 'peak KiB' build
true_s=$(seconds "$small_batch" "$do_nothing")
true_kib=$(peak_kib "$do_nothing")
for bin in "${bins[@]}"; do
	for program in cellteam cellsolo sumguard sumsolo; do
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
