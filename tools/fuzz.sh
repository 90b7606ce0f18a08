#!/bin/sh
# Build the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and run each for SECONDS (default 60),
# starting from its seed corpus in fuzz/corpus.  New inputs go to a
# scratch folder, never into the repository.  Any crash, sanitizer report
# or disagreement with the target's own reading of the rule fails.
# With --replay, each target runs once on every input of its corpus, and
# nothing new is tried.
# Usage: tools/fuzz.sh [SECONDS | --replay]
set -eu
seconds=${1:-60}
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "${JOBS:-$(nproc)}" \
    --target markboard_read_fuzz numroll_count_fuzz threadline_load_fuzz
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if [ "$seconds" = --replay ]; then
	limit=-runs=0
else
	limit=-max_total_time=$seconds
fi
for target in markboard_read numroll_count threadline_load; do
	echo "+ $target ${limit#-}"
	mkdir "$scratch/$target"
	(cd "$scratch" && "$OLDPWD/build-fuzz/bin/${target}_fuzz" \
	    "$limit" -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix="$scratch/" \
	    "$scratch/$target" "$OLDPWD/fuzz/corpus/$target") \
	    >"$scratch/$target.log" 2>&1 || {
		tail -n 40 "$scratch/$target.log"
		for crash in "$scratch"/crash-* "$scratch"/timeout-* "$scratch"/oom-*; do
			[ -e "$crash" ] && { echo "input: $crash"; od -c "$crash" | head -n 20; }
		done
		echo "$target: FAILED" >&2
		exit 1
	}
	grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log"
	# A replay that read no input has shown nothing.
	if [ "$seconds" = --replay ] && ! grep -q 'INITED' "$scratch/$target.log"; then
		tail -n 20 "$scratch/$target.log"
		echo "$target: the corpus was not replayed" >&2
		exit 1
	fi
done
echo "fuzzing: no crash, no report, no disagreement"
