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
 * fopen(path, "w") of the table in two steps, so that the file can be
 * looked at as opened before anything in it is lost: open_table opens
 * it for writing, creating it if there is none but emptying nothing;
 * empty_table then empties it.  open_table returns NULL, and empty_table
 * -1, with errno set, if that cannot be done.
 */
FILE *open_table(const char *path);
int empty_table(FILE *table);

/* Bytes of the block that write_table builds its lines in, for files maps. */
size_t table_block_size(int files);

/*
 * Write the table of the files maps to table, building its lines in
 * block, of table_block_size(files) bytes.  Returns 0, or the errno of a
 * failed write.
 */
int write_table(FILE *table, char *const *maps, int files, char *block);

#endif
