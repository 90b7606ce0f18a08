#ifndef LISTREAD_H
#define LISTREAD_H

#include <stdio.h>

/*
 * The reading of one number list into its map.  A map has one byte for
 * each value 0 to 9999: 'X' if the list holds the value, blank if not.
 */
#define MAP_SLOTS	10000	/* one for each value 0 to 9999 */
#define LIST_READS	10000	/* reads made of each list */
#define PIECE_SIZE	6	/* five characters a read and a null byte */

/* What read_list met besides the values it marked. */
struct list_reading {
	long outside;		/* pieces converting outside 0-9999 */
	int more_left;		/* the list went on after the last read (seen
			   without reading on: a pipe gives up what is read) */
	int error;		/* errno of a failed read, or 0 */
};

/*
 * Make the LIST_READS reads of one list into marks, a map already
 * blanked: each read is fgets into a PIECE_SIZE buffer, which takes the
 * characters up to and including the next line feed, five at most, and
 * marks the slot of the value that atoi makes of them.  A value with no
 * slot is counted in seen->outside instead.  Reads past the end of the
 * list change nothing.
 */
void read_list(FILE *list, char *marks, struct list_reading *seen);

#endif
