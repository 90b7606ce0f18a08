#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "listread.h"

/*
 * The reading rule: LIST_READS reads, each fgets into the six-byte piece
 * and atoi of it.  Once the list is at its end a read finds nothing and
 * the last piece would only mark its slot again, so reading stops there.
 */
void read_list(FILE *list, char *marks, struct list_reading *seen)
{
	char piece[PIECE_SIZE];
	int reads, value;

	seen->outside = 0;
	seen->error = 0;
	for (reads = 0; reads < LIST_READS &&
	    fgets(piece, sizeof piece, list) != NULL; reads++) {
		value = atoi(piece);
		if (value >= 0 && value < MAP_SLOTS)
			marks[value] = 'X';
		else
			seen->outside++;
	}
	if (ferror(list))
		seen->error = errno;
	seen->more_left = reads == LIST_READS && getc(list) != EOF;
}
