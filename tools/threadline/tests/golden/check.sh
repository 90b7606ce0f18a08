#!/usr/bin/env bash
# The analyzer on real runs: each NAME.run.json here is a small program's
# run, recorded once with "threadline --save NAME.run.json PROGRAM ...".
# Shown again with --load, its summary and --orders (NAME.stderr) and its
# --text (NAME.text) must be what they were, byte for byte, and saving it
# again must give back the same file.  Run under the sanitizer builds, it
# puts the whole analyzer under them on real runs.
#
# Usage: check.sh THREADLINE [--update]
#   --update writes NAME.stderr and NAME.text anew, after a change that is
#   meant to change what the views say; look at the diff before a commit.
set -u
threadline=$1
update=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0
found=0
for run in "$here"/*.run.json; do
	[ -e "$run" ] || continue
	found=$((found + 1))
	name=$(basename "$run" .run.json)
	rm -f "$work"/*
	(cd "$work" && "$threadline" --load "$run" --orders --text=text --save saved 2>stderr)
	status=$?
	if [ "$status" -ne 0 ]; then
		echo "$name: threadline --load ended with status $status:"
		cat "$work/stderr"
		faults=1
		continue
	fi
	cmp "$run" "$work/saved" || { echo "$name: saved again, the run differs"; faults=1; }
	for part in stderr text; do
		if [ "$update" = --update ]; then
			cp "$work/$part" "$here/$name.$part"
		elif ! diff -u "$here/$name.$part" "$work/$part"; then
			echo "$name.$part: not what it was (check.sh THREADLINE --update writes it anew)"
			faults=1
		fi
	done
done
[ "$found" -gt 0 ] || { echo "check.sh: no recordings in $here"; exit 1; }
exit $faults
