/*
 * numroll: asks how many values to produce and writes that many
 * pseudo-random integers, one per line, to the file named on the
 * command line: a number list for markboard.
 */
#include <ctype.h>
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "outcheck.h"

/* The count is a signed 16-bit value. */
#define COUNT_MIN	(-32768L)
#define COUNT_MAX	32767L

/* What read_count found. */
#define COUNT_READ		0	/* *count holds the number */
#define COUNT_NO_INPUT		1	/* end of input before any number */
#define COUNT_NOT_NUMBER	2	/* the answer does not begin with one */
#define COUNT_OUT_OF_RANGE	3	/* a number outside COUNT_MIN..COUNT_MAX */
#define COUNT_READ_ERROR	4	/* the stream failed; errno says why */

/*
 * Read the count as "%d" would: skip white space (line feeds too), take
 * an optional sign, then the digits up to the first other character,
 * which is pushed back; nothing after it is read.  "%d" cannot tell an
 * overflow, so the digits are taken here, the range checked on the way.
 */
static int read_count(FILE *in, long *count)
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

int main(int argc, char *argv[])
{
	const char *path;
	FILE *list;
	long answer;
	short count, i;
	int found, write_errno;

	watch_stdout("numroll");
	if (argc != 2) {
		puts("\nUsage: numroll.x <filename>\n");
		return 1;
	}
	path = argv[1];

	srand(time(NULL));
	printf("Digitare il numero di elementi da generare: ");
	fflush(stdout);

	found = read_count(stdin, &answer);
	switch (found) {
	case COUNT_READ:
		break;
	case COUNT_NO_INPUT:
		errx(1, "no number of values given (end of input)");
	case COUNT_NOT_NUMBER:
		errx(1, "the number of values must be a whole number");
	case COUNT_OUT_OF_RANGE:
		errx(1, "the number of values must lie between %ld and %ld",
		    COUNT_MIN, COUNT_MAX);
	default:
		err(1, "standard input");
	}
	count = (short)answer;

	list = fopen(path, "w");
	if (list == NULL)
		err(1, "%s", path);
	/* Once a write has failed, the rest could not land either. */
	write_errno = 0;
	for (i = 0; i < count; i++) {
		if (fprintf(list, "%d\n", rand() % count) < 0) {
			write_errno = errno;
			break;
		}
	}
	if (fclose(list) != 0 && write_errno == 0)
		write_errno = errno;
	if (write_errno != 0) {
		errno = write_errno;
		err(1, "%s", path);
	}

	printf("Generazione effettuata. I valori sono stati salvati sul file %s\n\n",
	    path);
	return 0;
}
