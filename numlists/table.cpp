#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "listread.h"
#include "table.h"

#define VALUE_FIELD	8	/* "%5d:  " of a value below 100000 */
#define COLUMN_WIDTH	5	/* "%c    " */
#define TABLE_BLOCK	(256 * 1024)	/* bytes of table written at a time */
#define TABLE_TILE	64	/* values whose marks are copied map by map */

/* Writes v as "%5d:  " does, for 0 <= v <= 99999, into field[0..7]. */
static void format_value(char *field, int v)
{
	int i;

	for (i = 4; i >= 0; i--) {
		field[i] = (i == 4 || v != 0) ? '0' + v % 10 : ' ';
		v /= 10;
	}
	field[5] = ':';
	field[6] = ' ';
	field[7] = ' ';
}

/* Whole lines, some multiple of TABLE_TILE of them. */
size_t table_block_size(int files)
{
	size_t line = VALUE_FIELD + (size_t)files * COLUMN_WIDTH + 1;
	size_t lines = TABLE_BLOCK / line / TABLE_TILE * TABLE_TILE;

	return (lines > TABLE_TILE ? lines : TABLE_TILE) * line;
}

/*
 * One formatted call per cell is most of the cost of a run, so the lines
 * are built by hand in block and written a block of whole lines at a
 * time.  Every line has the same layout, so the blanks and line feeds
 * are laid out once and only the values and the marks change.  The
 * marks are copied map by map for TABLE_TILE values at a time: going
 * across all the maps for each value in turn would touch a page of every
 * map per value, which is slow once there are thousands of maps.
 */
int write_table(FILE *table, char *const *maps, int files, char *block)
{
	size_t line = VALUE_FIELD + (size_t)files * COLUMN_WIDTH + 1;
	size_t lines_per_block = table_block_size(files) / line;
	size_t filled, k, tile, tile_end;
	const char *marks;
	char *column;
	int first, j;

	memset(block, ' ', lines_per_block * line);
	for (k = 0; k < lines_per_block; k++)
		block[k * line + line - 1] = '\n';
	for (first = 0; first < MAP_SLOTS; first += (int)filled) {
		filled = MAP_SLOTS - first;
		if (filled > lines_per_block)
			filled = lines_per_block;
		for (k = 0; k < filled; k++)
			format_value(block + k * line, first + (int)k);
		for (tile = 0; tile < filled; tile = tile_end) {
			tile_end = tile + TABLE_TILE < filled ?
			    tile + TABLE_TILE : filled;
			for (j = 0; j < files; j++) {
				marks = maps[j] + first;
				column = block + VALUE_FIELD + j * COLUMN_WIDTH;
				for (k = tile; k < tile_end; k++)
					column[k * line] = marks[k];
			}
		}
		if (fwrite(block, line, filled, table) != filled)
			return errno;
	}
	return 0;
}
