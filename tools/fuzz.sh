#!/bin/sh
# Build the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and run each for SECONDS (default 60),
# starting from its seed corpus in fuzz/corpus.  New inputs go to a
# scratch folder, never into the repository.  Any crash, sanitizer report
# or disagreement with the target's own reading of the rule fails.
# Usage: tools/fuzz.sh [SECONDS]
set -eu
seconds=${1:-60}
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
for target in markboard_read numroll_count; do
	echo "+ $target for $seconds s"
	mkdir "$scratch/$target"
	(cd "$scratch" && "$OLDPWD/build-fuzz/bin/${target}_fuzz" \
	    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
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
done
echo "fuzzing: no crash, no report, no disagreement"
