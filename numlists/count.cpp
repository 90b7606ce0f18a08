#include <ctype.h>
#include <stdio.h>

#include "count.h"

/*
 * "%d" cannot tell an overflow, so the digits are taken here, the range
 * checked on the way.
 */
int read_count(FILE *in, long *count)
{
	long value = 0;
	int c, sign = 0, negative = 0, digits = 0, too_big = 0;

	do
		c = getc(in);
	while (c != EOF && isspace(c));
	if (c == '+' || c == '-') {
		sign = 1;
		negative = c == '-';
		c = getc(in);
	}
	while (c != EOF && isdigit(c)) {
		digits++;
		if (!too_big) {
			value = value * 10 + (c - '0');
			if (value > (negative ? -COUNT_MIN : COUNT_MAX))
				too_big = 1;
		}
		c = getc(in);
	}
	if (c != EOF)
		ungetc(c, in);
	else if (ferror(in))
		return COUNT_READ_ERROR;
	if (digits == 0)
		return c == EOF && !sign ? COUNT_NO_INPUT : COUNT_NOT_NUMBER;
	if (too_big)
		return COUNT_OUT_OF_RANGE;
	*count = negative ? -value : value;
	return COUNT_READ;
}
