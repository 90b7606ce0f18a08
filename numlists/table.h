#ifndef TABLE_H
#define TABLE_H

#include <stddef.h>
#include <stdio.h>

/*
 * The table of the maps that read_list fills (listread.h): one line per
 * value 0 to 9999, one column per map.  The line of value v is "%5d:  "
 * of v, then "%c    " of each map's byte for v, then a line feed.
 */

/*
 * fopen(path, "w") of the table, the file emptied as by that call.
 * NULL, with errno set, if the file cannot be opened.
 */
FILE *open_table(const char *path);

/* Bytes of the block that write_table builds its lines in, for files maps. */
size_t table_block_size(int files);

/*
 * Write the table of the files maps to table, building its lines in
 * block, of table_block_size(files) bytes.  Returns 0, or the errno of a
 * failed write.
 */
int write_table(FILE *table, char *const *maps, int files, char *block);

#endif
