#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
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
#define MOST_BUILDERS	8	/* threads that build the table of a file */
#define BUILDER_SHARE	(4 * 1024 * 1024)	/* table bytes worth a builder */
#define EMPTY_APART	(1024 * 1024)	/* an old table worth emptying apart */
#define HELPER_BLOCK	(1024 * 1024)	/* bytes of table a helper builds at a time */

/*
 * Emptying a file frees its pages one by one: some 20 ms for the table
 * of 1024 lists, at the start of the run, with every processor idle
 * then.  So a large old table is emptied by a thread of its own while
 * the workers are created and run.  The file is empty before its first
 * byte is written, and before the process exits whatever the way: old
 * and new lines never meet in it.
 */
static pthread_t emptier;
static int emptier_running;
static int emptier_error;	/* errno of the emptying, or 0 */
static int emptied_fd;

static void *empty_table(void *unused)
{
	(void)unused;
	if (ftruncate(emptied_fd, 0) != 0)
		emptier_error = errno;
	return NULL;
}

/* Waits until the table is empty; returns 0 or the errno of the emptying. */
static int finish_emptying(void)
{
	if (emptier_running) {
		pthread_join(emptier, NULL);
		emptier_running = 0;
		/* Tried once more here, where a failure is reported. */
		if (emptier_error != 0 && ftruncate(emptied_fd, 0) == 0)
			emptier_error = 0;
	}
	return emptier_error;
}

static void finish_emptying_at_exit(void)
{
	finish_emptying();
}

FILE *open_table(const char *path)
{
	struct stat table_stat;
	FILE *table;
	int fd, error;

	fd = open(path, O_WRONLY | O_CREAT, 0666);
	if (fd < 0)
		return NULL;
	table = fdopen(fd, "w");
	if (table == NULL || fstat(fd, &table_stat) != 0)
		goto failed;
	/* Only a file has bytes to lose: "w" leaves a pipe or a device be. */
	if (!S_ISREG(table_stat.st_mode) || table_stat.st_size == 0)
		return table;
	emptied_fd = fd;
	if (table_stat.st_size >= EMPTY_APART &&
	    atexit(finish_emptying_at_exit) == 0 &&
	    pthread_create(&emptier, NULL, empty_table, NULL) == 0) {
		emptier_running = 1;
		return table;
	}
	if (ftruncate(fd, 0) == 0)
		return table;
failed:
	error = errno;
	if (table != NULL)
		fclose(table);
	else
		close(fd);
	errno = error;
	return NULL;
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
 * A range of whole lines of the table of a file, built and written by
 * one thread, block after block, each block where its lines belong.  No
 * builder waits for another, so none takes a lock: until the last has
 * written, the file may have gaps, but never a line of an older table.
 */
struct table_range {
	char *const *maps;
	int files;
	int fd;
	off_t start;		/* where the table begins in the file */
	size_t line;
	int first, end;		/* the lines, by value */
	int done;		/* built and written, or tried to be */
	int error;		/* errno of a failed write, or 0 */
};

/* All of size bytes at offset, or an errno. */
static int write_all(int fd, const char *bytes, size_t size, off_t offset)
{
	ssize_t put;

	while (size > 0) {
		put = pwrite(fd, bytes, size, offset);
		if (put < 0 && errno == EINTR)
			continue;
		if (put <= 0)
			return put < 0 ? errno : EIO;
		bytes += put;
		size -= (size_t)put;
		offset += put;
	}
	return 0;
}

static void build_range(struct table_range *range, char *block,
    size_t lines_per_block)
{
	size_t count;
	int first;

	lay_out_block(block, range->line, lines_per_block);
	for (first = range->first; first < range->end && range->error == 0;
	    first += (int)count) {
		count = (size_t)(range->end - first) < lines_per_block ?
		    (size_t)(range->end - first) : lines_per_block;
		build_lines(block, range->maps, range->files, first, count);
		range->error = write_all(range->fd, block, count * range->line,
		    range->start + (off_t)first * (off_t)range->line);
	}
	range->done = 1;
}

/*
 * A builder besides the main thread, with a block of its own, larger
 * than the main thread's: fewer, larger writes.  Without one, it leaves
 * its range to the main thread.
 */
static void *builder(void *param)
{
	struct table_range *range = (struct table_range *)param;
	size_t lines = HELPER_BLOCK / range->line / TABLE_TILE * TABLE_TILE;
	char *block;

	if (lines < TABLE_TILE)
		lines = TABLE_TILE;
	block = (char *)malloc(lines * range->line);
	if (block != NULL) {
		build_range(range, block, lines);
		free(block);
	}
	return NULL;
}

/* The processors this process may run on, at least one. */
static int processors(void)
{
	cpu_set_t allowed;
	int count;

	if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
		return 1;
	count = CPU_COUNT(&allowed);
	return count > 0 ? count : 1;
}

/*
 * Building the lines takes about as long as the kernel's copy of them
 * into the file, both after the last join with the other processors
 * idle: so up to MOST_BUILDERS threads build a range of lines each, and
 * write their blocks while the others build theirs.
 */
static int write_together(int fd, off_t start, char *const *maps, int files,
    char *block)
{
	struct table_range ranges[MOST_BUILDERS];
	pthread_t helpers[MOST_BUILDERS];
	size_t line = line_size(files);
	int builders, started[MOST_BUILDERS], i, lines;

	builders = processors();
	if (builders > MOST_BUILDERS)
		builders = MOST_BUILDERS;
	/* A small table is written before more threads would have started. */
	if ((size_t)builders > line * MAP_SLOTS / BUILDER_SHARE)
		builders = (int)(line * MAP_SLOTS / BUILDER_SHARE);
	if (builders < 1)
		builders = 1;
	/* Ranges of whole tiles, the last one the rest. */
	lines = (MAP_SLOTS / builders + TABLE_TILE - 1) / TABLE_TILE * TABLE_TILE;
	for (i = 0; i < builders; i++) {
		ranges[i].maps = maps;
		ranges[i].files = files;
		ranges[i].fd = fd;
		ranges[i].start = start;
		ranges[i].line = line;
		ranges[i].first = i * lines < MAP_SLOTS ? i * lines : MAP_SLOTS;
		ranges[i].end = (i + 1) * lines < MAP_SLOTS && i < builders - 1 ?
		    (i + 1) * lines : MAP_SLOTS;
		ranges[i].done = 0;
		ranges[i].error = 0;
	}
	/* A thread that cannot be had leaves its range to the main thread. */
	for (i = 1; i < builders; i++)
		started[i] = pthread_create(&helpers[i], NULL, builder,
		    &ranges[i]) == 0;
	build_range(&ranges[0], block, table_block_size(files) / line);
	for (i = 1; i < builders; i++)
		if (started[i])
			pthread_join(helpers[i], NULL);
	for (i = 1; i < builders; i++)
		if (!ranges[i].done)
			build_range(&ranges[i], block,
			    table_block_size(files) / line);
	for (i = 0; i < builders; i++)
		if (ranges[i].error != 0)
			return ranges[i].error;
	return 0;
}

/*
 * One formatted call per cell is most of the cost of a run, so the lines
 * are built by hand, a block of whole lines at a time: into a file by
 * several threads at once, each writing where its lines go; into a pipe
 * or a device, which is written in order only, by this thread alone.
 */
int write_table(FILE *table, char *const *maps, int files, char *block)
{
	struct stat table_stat;
	off_t start;
	int fd = fileno(table), error;

	error = finish_emptying();
	if (error != 0)
		return error;
	if (fd < 0 || fflush(table) != 0 || fstat(fd, &table_stat) != 0 ||
	    !S_ISREG(table_stat.st_mode) ||
	    (start = lseek(fd, 0, SEEK_CUR)) < 0)
		return write_in_turn(table, maps, files, block);
	return write_together(fd, start, maps, files, block);
}
