#ifndef COUNT_H
#define COUNT_H

#include <stdio.h>

/* numroll's count of values: a signed 16-bit value. */
#define COUNT_MIN	(-32768L)
#define COUNT_MAX	32767L

/* What read_count found. */
#define COUNT_READ		0	/* *count holds the number */
#define COUNT_NO_INPUT		1	/* end of input before any number */
#define COUNT_NOT_NUMBER	2	/* the answer does not begin with one */
#define COUNT_OUT_OF_RANGE	3	/* a number outside COUNT_MIN..COUNT_MAX */
#define COUNT_READ_ERROR	4	/* the stream failed; errno says why */

/*
 * Read the count from in as "%d" would: skip white space (line feeds
 * too), take an optional sign, then the digits up to the first other
 * character, which is pushed back; nothing after it is read.  Returns one
 * of the values above; *count is set only with COUNT_READ.
 */
int read_count(FILE *in, long *count);

#endif
