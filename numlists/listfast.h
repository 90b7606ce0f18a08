#ifndef LISTFAST_H
#define LISTFAST_H

#include <stdio.h>

#include "listread.h"

/*
 * read_list (listread.h) of a list opened by open_list, the same marks
 * and the same account in seen, read by read(2) in chunks and converted
 * as the bytes go by.  Of a list that is no plain file nothing is taken
 * past the chunk that holds its last read.
 */
void read_list_fast(FILE *list, char *marks, struct list_reading *seen);

#endif
