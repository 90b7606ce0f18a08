#!/usr/bin/env bash
# threadline's stand-in for ThreadSanitizer's runtime exports every entry
# point that gcc's instrumentation can call: the names are read from the
# compiler itself.
# Usage: tsan_exports.sh LIBRARY
set -u
library=$1
for tool in gcc strings nm; do
	command -v "$tool" >/dev/null || { echo "tsan_exports: $tool not found" >&2; exit 1; }
done
names=$(for pass in cc1 cc1plus; do
	strings "$(gcc -print-prog-name=$pass)"
done | grep -o '__tsan_[a-z0-9_]*' | sort -u)
[ "$(wc -l <<<"$names")" -ge 60 ] || { echo "tsan_exports: the compiler names too few entry points:" $names >&2; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort -u)
missing=$(comm -23 <(echo "$names") <(echo "$exported"))
if [ -n "$missing" ]; then
	echo "tsan_exports: $library lacks:" $missing >&2
	exit 1
fi
