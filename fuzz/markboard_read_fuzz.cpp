// Fuzz target: markboard's reading of one list into its map (read_list
// of numlists/listread).  Any bytes at all: no access outside the map,
// only X or blank in it, and exactly the map, the count of values out of
// range and the "more left" flag that an independent reading of the rule
// gives.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "listread.h"

namespace {

struct expected_reading {
	char marks[MAP_SLOTS];
	long outside;
	int more_left;
};

// The value of one piece as the standard conversion sees it: up to the
// first null byte, white space skipped, an optional sign, then digits.
long piece_value(const uint8_t *piece, size_t length)
{
	size_t i = 0;
	long value = 0;
	int negative = 0;

	while (i < length && piece[i] != 0 && isspace(piece[i]))
		i++;
	if (i < length && (piece[i] == '+' || piece[i] == '-'))
		negative = piece[i++] == '-';
	while (i < length && isdigit(piece[i]))
		value = value * 10 + (piece[i++] - '0');
	return negative ? -value : value;
}

// At most LIST_READS pieces of up to five bytes, each ending early after
// a line feed; past the end nothing more is marked.
void read_by_the_rule(const uint8_t *data, size_t size, expected_reading *want)
{
	size_t at = 0;
	int reads;

	memset(want->marks, ' ', sizeof want->marks);
	want->outside = 0;
	for (reads = 0; reads < LIST_READS && at < size; reads++) {
		size_t length = 0;

		while (length < PIECE_SIZE - 1 && at + length < size) {
			length++;
			if (data[at + length - 1] == '\n')
				break;
		}
		long value = piece_value(data + at, length);
		if (value >= 0 && value < MAP_SLOTS)
			want->marks[value] = 'X';
		else
			want->outside++;
		at += length;
	}
	want->more_left = reads == LIST_READS && at < size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static char marks[MAP_SLOTS];
	static expected_reading want;
	struct list_reading seen;
	FILE *list;

	// fmemopen refuses an empty buffer; an empty file is /dev/null.
	list = size > 0 ? fmemopen((void *)data, size, "r") : fopen("/dev/null", "r");
	if (list == NULL)
		abort();
	memset(marks, ' ', sizeof marks);
	read_list(list, marks, &seen);
	fclose(list);

	read_by_the_rule(data, size, &want);
	for (size_t v = 0; v < MAP_SLOTS; v++)
		if (marks[v] != want.marks[v]) {
			fprintf(stderr, "slot %zu: '%c', the rule says '%c'\n", v,
			    marks[v], want.marks[v]);
			abort();
		}
	if (seen.error != 0 || seen.outside != want.outside ||
	    seen.more_left != want.more_left) {
		fprintf(stderr, "error %d, outside %ld (rule %ld), more left %d (rule %d)\n",
		    seen.error, seen.outside, want.outside, seen.more_left,
		    want.more_left);
		abort();
	}
	return 0;
}
