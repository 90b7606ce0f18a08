// Fuzz target: numroll's reading of the count from standard input
// (read_count of numlists/count).  Any bytes at all: either a count in the
// accepted range, equal to what the leading number says, or one of the
// refusals, and never a value left undefined.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "count.h"

namespace {

// What the answer says, read independently: white space, an optional
// sign, digits.  Returns the status read_count must give.
int classify(const uint8_t *data, size_t size, long *value)
{
	size_t i = 0;
	int negative = 0, sign = 0, digits = 0, too_big = 0;

	*value = 0;
	while (i < size && isspace(data[i]))
		i++;
	if (i < size && (data[i] == '+' || data[i] == '-')) {
		sign = 1;
		negative = data[i++] == '-';
	}
	for (; i < size && isdigit(data[i]); i++, digits++)
		if (*value <= 100000)
			*value = *value * 10 + (data[i] - '0');
		else
			too_big = 1;
	if (digits == 0)
		return i == size && !sign ? COUNT_NO_INPUT : COUNT_NOT_NUMBER;
	if (negative)
		*value = -*value;
	if (too_big || *value < COUNT_MIN || *value > COUNT_MAX)
		return COUNT_OUT_OF_RANGE;
	return COUNT_READ;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const long untouched = 0x7eadbeefL;
	long count = untouched, value;
	FILE *in;
	int found, want;

	in = size > 0 ? fmemopen((void *)data, size, "r") : fopen("/dev/null", "r");
	if (in == NULL)
		abort();
	found = read_count(in, &count);
	fclose(in);

	want = classify(data, size, &value);
	if (found != want) {
		fprintf(stderr, "read_count gave %d, the answer says %d\n", found, want);
		abort();
	}
	if (found == COUNT_READ && count != value) {
		fprintf(stderr, "count %ld, the answer says %ld\n", count, value);
		abort();
	}
	if (found != COUNT_READ && count != untouched) {
		fprintf(stderr, "a refused answer still set the count to %ld\n", count);
		abort();
	}
	return 0;
}
