/*
 * numroll: asks how many values to produce and writes that many
 * pseudo-random integers, one per line, to the file named on the
 * command line: a number list for markboard.
 */
#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "count.h"
#include "outcheck.h"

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
