#ifndef LISTFAST_H
#define LISTFAST_H

#include "listread.h"

#define LIST_BUFFER	3072	/* bytes of a list taken at a time, on the reader's stack */

/*
 * read_list (listread.h) of the list open for reading at descriptor
 * list: the same marks and the same account in seen, read by read(2)
 * and converted as the bytes go by.  Of a list that is no plain file
 * nothing is taken past the chunk that holds its last read.  A named
 * pipe may be opened without waiting for its writer (O_NONBLOCK, then
 * cleared): its reading waits for the writer.
 */
void read_list_fast(int list, char *marks, struct list_reading *seen);

#endif
