#!/usr/bin/env bash
# The folders of threadline are its data flow; a file may include only
# its own folder and the folders before it, and the recorder, which is
# loaded into the traced program, nothing but the wire format; cli/ may
# also use the project's helpers in common/.
set -u
cd "$(dirname "$0")/.."
flow=(wire recorder reader model views cli)
allowed_for() {
	case $1 in
	wire) echo "wire" ;;
	recorder) echo "wire recorder" ;;
	*)
		local folder out=""
		for folder in "${flow[@]}"; do
			[ "$folder" = recorder ] && continue
			out="$out $folder"
			[ "$folder" = "$1" ] && break
		done
		# the project's helpers (common/fdio.h) are the command's alone
		[ "$1" = cli ] && out="$out common"
		echo "$out" ;;
	esac
}
faults=0
for folder in "${flow[@]}"; do
	[ -d "$folder" ] || { echo "layout: $folder: no such folder" >&2; faults=1; continue; }
	allowed=" $(allowed_for "$folder") "
	while IFS=: read -r file line text; do
		included=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
		room=${included%%/*}
		if [ "$room" = "$included" ]; then
			echo "layout: $file:$line: includes \"$included\", which names no folder" >&2
			faults=1
		elif [[ $allowed != *" $room "* ]]; then
			echo "layout: $file:$line: $folder/ may not include $room/ (\"$included\")" >&2
			faults=1
		fi
	done < <(grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true)
done
exit $faults
