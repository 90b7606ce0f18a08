#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "listread.h"
#include "table.h"

#define VALUE_FIELD	8	/* "%5d:  " of a value below 100000 */
#define COLUMN_WIDTH	5	/* "%c    " */
#define TABLE_BLOCK	(256 * 1024)	/* bytes of table written at a time */
#define TABLE_TILE	64	/* values whose marks are copied at a time */
#define MAP_GROUP	64	/* maps whose marks are copied at a time */

FILE *open_table(const char *path)
{
	FILE *table;
	int fd, error;

	fd = open(path, O_WRONLY | O_CREAT, 0666);
	if (fd < 0)
		return NULL;
	table = fdopen(fd, "w");
	if (table == NULL) {
		error = errno;
		close(fd);
		errno = error;
	}
	return table;
}

int empty_table(FILE *table)
{
	struct stat table_stat;

	/* Only a file has bytes to lose: "w" leaves a pipe or a device be. */
	if (fstat(fileno(table), &table_stat) != 0)
		return -1;
	if (!S_ISREG(table_stat.st_mode) || table_stat.st_size == 0)
		return 0;
	return ftruncate(fileno(table), 0);
}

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

static size_t line_size(int files)
{
	return VALUE_FIELD + (size_t)files * COLUMN_WIDTH + 1;
}

/* Whole lines, some multiple of TABLE_TILE of them. */
size_t table_block_size(int files)
{
	size_t line = line_size(files);
	size_t lines = TABLE_BLOCK / line / TABLE_TILE * TABLE_TILE;

	return (lines > TABLE_TILE ? lines : TABLE_TILE) * line;
}

/*
 * Every line has the same layout, so the blanks and line feeds of a
 * block are laid out once and only the values and the marks change.
 */
static void lay_out_block(char *block, size_t line, size_t lines)
{
	size_t k;

	memset(block, ' ', lines * line);
	for (k = 0; k < lines; k++)
		block[k * line + line - 1] = '\n';
}

/*
 * Fill in the values and marks of the count lines from value first on,
 * in a block laid out for them.  Going across all the maps for each
 * value in turn would touch a page of every map per value, and going
 * down one map at a time writes one byte of every line per pass: both
 * slow once there are thousands of maps.  So the marks are copied for
 * TABLE_TILE values and MAP_GROUP maps at a time, line after line: those
 * bytes of the maps stay at hand, and each line is written in order.
 */
static void build_lines(char *block, char *const *maps, int files, int first,
    size_t count)
{
	size_t line = line_size(files), k, tile, tile_end;
	char *column;
	int group, group_end, j;

	for (k = 0; k < count; k++)
		format_value(block + k * line, first + (int)k);
	for (tile = 0; tile < count; tile = tile_end) {
		tile_end = tile + TABLE_TILE < count ? tile + TABLE_TILE : count;
		for (group = 0; group < files; group = group_end) {
			group_end = group + MAP_GROUP < files ?
			    group + MAP_GROUP : files;
			for (k = tile; k < tile_end; k++) {
				column = block + k * line + VALUE_FIELD;
				for (j = group; j < group_end; j++)
					column[j * COLUMN_WIDTH] =
					    maps[j][first + k];
			}
		}
	}
}

/* The table into a stream, a block at a time: a pipe, a terminal, a device. */
static int write_in_turn(FILE *table, char *const *maps, int files,
    char *block)
{
	size_t line = line_size(files);
	size_t lines_per_block = table_block_size(files) / line;
	size_t filled;
	int first;

	lay_out_block(block, line, lines_per_block);
	for (first = 0; first < MAP_SLOTS; first += (int)filled) {
		filled = MAP_SLOTS - first;
		if (filled > lines_per_block)
			filled = lines_per_block;
		build_lines(block, maps, files, first, filled);
		if (fwrite(block, line, filled, table) != filled)
			return errno;
	}
	return 0;
}

/*
 * One formatted call per cell is most of the cost of a run, so the lines
 * are built by hand, a block of whole lines at a time.
 */
int write_table(FILE *table, char *const *maps, int files, char *block)
{
	return write_in_turn(table, maps, files, block);
}
