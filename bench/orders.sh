#!/usr/bin/env bash
# threadline's analysis against the run it analyses: markboard on
# generated number lists, untraced, under `threadline --orders` and under
# threadline with its default picture, each a ratio to the untraced run
# of the same sample.  Runs are interleaved (untraced, --orders, picture,
# then again), timed by the shell's own clock, and each figure is the
# median of the per-sample ratios; peak memory is the maximum resident
# set size that /usr/bin/time -v reports, a median too, as a ratio to
# the untraced run's.
#
#   bench/orders.sh [BIN]
#
# BIN is the folder of the built programs (build/bin by default).  RUNS
# (default 7) sets the samples per figure, SIZES the numbers of lists
# (default "1024 4096"), COUNT the numbers in each list (default 10000).
set -euo pipefail

# BIN as the caller named it, then the repository's root.
bin=$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
sizes=${SIZES:-"1024 4096"}
count=${COUNT:-10000}

missing=()
[ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian package: time)")
for program in markboard numroll threadline libthreadline.so; do
	[ -e "$bin/$program" ] || missing+=("$bin/$program (cmake --build build)")
done
if [ "${#missing[@]}" -gt 0 ]; then
	echo "bench/orders.sh: missing: ${missing[*]}" >&2
	exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orders-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
largest=0
for n in $sizes; do [ "$n" -le "$largest" ] || largest=$n; done
for ((f = 0; f < largest; f++)); do
	echo "$count" | "$bin/numroll" "$(printf 'list%05d' "$f")" >/dev/null
done

median() {
	sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

kinds=(untraced orders picture)
# command KIND: the command line of a kind of run, before the lists.
command_of() {
	case $1 in
	untraced) echo "$bin/markboard" ;;
	orders) echo "$bin/threadline --orders $bin/markboard" ;;
	picture) echo "$bin/threadline $bin/markboard" ;;
	esac
}

peak_kib() {
	/usr/bin/time -v -o rusage "$@" >/dev/null 2>&1 </dev/null || true
	awk -F': ' '/Maximum resident set size/ { print $2 }' rusage
}

echo "machine: $(nproc) cores; $runs samples a figure, medians of ratios to the untraced run"
printf '%6s  %-9s %10s %8s %10s %8s\n' lists run seconds ratio 'peak KiB' ratio
for n in $sizes; do
	lists=()
	for ((f = 0; f < n; f++)); do lists+=("$(printf 'list%05d' "$f")"); done
	for kind in "${kinds[@]}"; do	# once each unmeasured: caches
		# shellcheck disable=SC2046
		$(command_of "$kind") "${lists[@]}" >/dev/null 2>&1 </dev/null || true
	done
	: >samples
	for sample in $(seq "$runs"); do
		for kind in "${kinds[@]}"; do
			read -r -a command <<<"$(command_of "$kind")"
			start=${EPOCHREALTIME/./}
			"${command[@]}" "${lists[@]}" >/dev/null 2>&1 </dev/null || true
			time=$(( ${EPOCHREALTIME/./} - start ))
			kib=$(peak_kib "${command[@]}" "${lists[@]}")
			echo "$sample $kind $time $kib" >>samples
		done
	done
	for kind in "${kinds[@]}"; do
		seconds=$(awk -v k="$kind" '$2 == k { print $3 / 1e6 }' samples | median)
		ratio=$(awk -v k="$kind" '$2 == "untraced" { base[$1] = $3 }
		    $2 == k { print $3 / base[$1] }' samples | median)
		kib=$(awk -v k="$kind" '$2 == k { print $4 }' samples | median)
		kib_ratio=$(awk -v k="$kind" '$2 == "untraced" { base[$1] = $4 }
		    $2 == k { print $4 / base[$1] }' samples | median)
		printf '%6d  %-9s %10.4f %8.2f %10d %8.2f\n' "$n" "$kind" "$seconds" "$ratio" \
		    "$kib" "$kib_ratio"
	done
done
