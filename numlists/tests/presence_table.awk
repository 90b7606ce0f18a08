# Builds the presence table expected of markboard from the values each
# list should leave marked: one input line per list, in the order of the
# paths, holding that list's values separated by blanks (an empty line
# for a list that marks nothing).
{
	for (i = 1; i <= NF; i++)
		held[NR, $i + 0] = 1
}

END {
	for (v = 0; v < 10000; v++) {
		line = sprintf("%5d:  ", v)
		for (j = 1; j <= NR; j++)
			line = line (((j, v) in held) ? "X" : " ") "    "
		print line
	}
}
