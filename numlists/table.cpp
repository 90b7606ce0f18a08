#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#if !defined(TABLE_SSE2_ONLY) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <tmmintrin.h>
#define SPREAD	1	/* cells spread by SSSE3's byte shuffle, where the processor has it */
#endif
#endif

#include "listread.h"
#include "table.h"

#define VALUE_FIELD	8	/* "%5d:  " of a value below 100000 */
#define COLUMN_WIDTH	5	/* "%c    " */
#define TABLE_BLOCK	(1024 * 1024)	/* bytes of table written at a time */
#define TABLE_TILE	64	/* values whose marks are copied at a time */
#define MAP_GROUP	256	/* maps whose marks are copied at a time */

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

/*
 * Whole lines, some multiple of TABLE_TILE of them, and no more than the
 * table needs.
 */
size_t table_block_size(int files)
{
	size_t line = line_size(files);
	size_t lines = TABLE_BLOCK / line / TABLE_TILE * TABLE_TILE;
	size_t whole_table = (MAP_SLOTS + TABLE_TILE - 1) / TABLE_TILE * TABLE_TILE;

	if (lines < TABLE_TILE)
		lines = TABLE_TILE;
	return (lines < whole_table ? lines : whole_table) * line;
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

#ifdef __SSE2__
/*
 * Four cells, "%c    " of four maps' bytes, for each way the four bytes
 * can be X (bit q for the map q) or blank: what a map holds.
 */
static const char four_cells[16][4 * COLUMN_WIDTH + 1] = {
	"                    ",
	"X                   ",
	"     X              ",
	"X    X              ",
	"          X         ",
	"X         X         ",
	"     X    X         ",
	"X    X    X         ",
	"               X    ",
	"X              X    ",
	"     X         X    ",
	"X    X         X    ",
	"          X    X    ",
	"X         X    X    ",
	"     X    X    X    ",
	"X    X    X    X    ",
};

/*
 * The bytes of 16 maps from map first_map on for each of the 16 values
 * from v on: byte i of rows[r] is map first_map + i's for value v + r.
 * Each map gives its 16 bytes in one load; four rounds of interleaving
 * turn the 16 rows of 16 values into 16 rows of 16 maps.  The bytes of
 * the map one tile further on are asked for at once: read only when
 * their turn comes, after every other map, each would wait for memory.
 */
static inline void transpose_bytes(char *const *maps, int first_map, int v,
    __m128i rows[16])
{
	__m128i next[16];
	int i, round;

#pragma GCC unroll 16
	for (i = 0; i < 16; i++) {
		rows[i] = _mm_loadu_si128((const __m128i *)(maps[first_map + i] + v));
		_mm_prefetch(maps[first_map + i] + v + 64, _MM_HINT_T0);
	}
#pragma GCC unroll 4
	for (round = 0; round < 4; round++) {
#pragma GCC unroll 8
		for (i = 0; i < 8; i++) {
			next[2 * i] = _mm_unpacklo_epi8(rows[i], rows[i + 8]);
			next[2 * i + 1] = _mm_unpackhi_epi8(rows[i], rows[i + 8]);
		}
		memcpy(rows, next, 16 * sizeof *rows);
	}
}

/*
 * Which of 16 maps from map first_map on hold X for each of the 16
 * values from v on: bit i of marked[r] for map first_map + i and value
 * v + r.
 */
static inline void transpose_tile(char *const *maps, int first_map, int v,
    unsigned short marked[16])
{
	const __m128i mark = _mm_set1_epi8('X');
	__m128i rows[16];
	int i;

	transpose_bytes(maps, first_map, v, rows);
#pragma GCC unroll 16
	for (i = 0; i < 16; i++)
		marked[i] = (unsigned short)_mm_movemask_epi8(
		    _mm_cmpeq_epi8(rows[i], mark));
}

/*
 * The cells of the maps from first_map to end_map (a multiple of 16 of
 * them, at most MAP_GROUP) for the 16 values from v on, into the 16
 * lines from line k of the block: all the maps are transposed first, so
 * that each line is then written in one pass.  Lines of thousands of
 * maps lie a multiple of 4096 bytes apart, give or take a little, and so
 * share a few sets of the cache: going from line to line for each 16
 * maps would evict each line before its next cells.
 */
static void transpose_lines(char *block, size_t line, char *const *maps,
    int first_map, int end_map, int v, size_t k)
{
	unsigned short marked[MAP_GROUP / 16][16];
	char *cells;
	int group, groups = (end_map - first_map) / 16, i, bits;

	for (group = 0; group < groups; group++)
		transpose_tile(maps, first_map + 16 * group, v, marked[group]);
	for (i = 0; i < 16; i++) {
		cells = block + (k + i) * line + VALUE_FIELD +
		    (size_t)first_map * COLUMN_WIDTH;
		for (group = 0; group < groups; group++, cells += 80) {
			bits = marked[group][i];
			memcpy(cells, four_cells[bits & 15], 20);
			memcpy(cells + 20, four_cells[bits >> 4 & 15], 20);
			memcpy(cells + 40, four_cells[bits >> 8 & 15], 20);
			memcpy(cells + 60, four_cells[bits >> 12], 20);
		}
	}
}
#define TRANSPOSED	16	/* maps and values of a transposed tile */
#else
#define TRANSPOSED	0
#endif

#ifdef SPREAD
/*
 * Where in 16 maps' bytes each byte of the 80 bytes of their cells comes
 * from, piece by piece of 16: byte 5i is map i's; a byte marked 0x80 is
 * a blank.
 */
static const unsigned char spread_from[5][16] = {
	{ 0, 128, 128, 128, 128, 1, 128, 128, 128, 128, 2, 128, 128, 128, 128, 3 },
	{ 128, 128, 128, 128, 4, 128, 128, 128, 128, 5, 128, 128, 128, 128, 6, 128 },
	{ 128, 128, 128, 7, 128, 128, 128, 128, 8, 128, 128, 128, 128, 9, 128, 128 },
	{ 128, 128, 10, 128, 128, 128, 128, 11, 128, 128, 128, 128, 12, 128, 128, 128 },
	{ 128, 13, 128, 128, 128, 128, 14, 128, 128, 128, 128, 15, 128, 128, 128, 128 },
};

/*
 * transpose_lines with SSSE3: the 16 bytes of 16 maps for one value,
 * in one register, become their 80 bytes of cells by five byte
 * shuffles, each byte 5 apart from the next and blanks between, with
 * no table of cells to look up and half the stores.
 */
__attribute__((target("ssse3")))
static void spread_lines(char *block, size_t line, char *const *maps,
    int first_map, int end_map, int v, size_t k)
{
	const __m128i none = _mm_set1_epi8((char)0x80), blank = _mm_set1_epi8(' ');
	__m128i rows[MAP_GROUP / 16][16], from[5], blanks[5];
	char *cells;
	int group, groups = (end_map - first_map) / 16, i, c;

	for (c = 0; c < 5; c++) {
		from[c] = _mm_loadu_si128((const __m128i *)spread_from[c]);
		blanks[c] = _mm_and_si128(_mm_cmpeq_epi8(from[c], none), blank);
	}
	for (group = 0; group < groups; group++)
		transpose_bytes(maps, first_map + 16 * group, v, rows[group]);
	for (i = 0; i < 16; i++) {
		cells = block + (k + i) * line + VALUE_FIELD +
		    (size_t)first_map * COLUMN_WIDTH;
		for (group = 0; group < groups; group++, cells += 80)
#pragma GCC unroll 5
			for (c = 0; c < 5; c++)
				_mm_storeu_si128((__m128i *)(cells + 16 * c),
				    _mm_or_si128(_mm_shuffle_epi8(rows[group][i],
				    from[c]), blanks[c]));
	}
}

/*
 * Whether the processor has SSSE3: one question, asked when the first
 * table is built.  In a virtual machine each CPUID is a trip to the
 * host, and the compiler's own check (__builtin_cpu_supports) asks a
 * dozen of them at every start of the program.
 */
static int can_spread(void)
{
	static int known, can;
	unsigned int a, b, c, d;

	if (!known) {
		can = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
		known = 1;
	}
	return can;
}
#endif

/*
 * Fill in the values and marks of the count lines from value first on,
 * in a block laid out for them.  Going across all the maps for each
 * value in turn would touch a page of every map per value, and going
 * down one map at a time writes one byte of every line per pass: both
 * slow once there are thousands of maps.  So the marks are copied for
 * TABLE_TILE values and MAP_GROUP maps at a time, line after line: those
 * bytes of the maps stay at hand, and each line is written in order.
 * Where SSE2 is at hand, 16 maps by 16 values at a time are transposed
 * (transpose_tile), and only the maps left over are copied byte by byte.
 */
static void build_lines(char *block, char *const *maps, int files, int first,
    size_t count)
{
	size_t line = line_size(files), k, tile, tile_end;
	char *column;
	int group, group_end, j, whole;

	for (k = 0; k < count; k++)
		format_value(block + k * line, first + (int)k);
	for (tile = 0; tile < count; tile = tile_end) {
		tile_end = tile + TABLE_TILE < count ? tile + TABLE_TILE : count;
		for (group = 0; group < files; group = group_end) {
			group_end = group + MAP_GROUP < files ?
			    group + MAP_GROUP : files;
			whole = group;
#if TRANSPOSED
			whole = group_end - (group_end - group) % TRANSPOSED;
			for (k = tile; k + TRANSPOSED <= tile_end; k += TRANSPOSED)
#ifdef SPREAD
				if (can_spread())
					spread_lines(block, line, maps, group,
					    whole, first + (int)k, k);
				else
#endif
					transpose_lines(block, line, maps,
					    group, whole, first + (int)k, k);
			/* Lines left over past the last whole tile. */
			if ((tile_end - tile) % TRANSPOSED != 0)
				whole = group;
#endif
			for (k = tile; k < tile_end; k++) {
				column = block + k * line + VALUE_FIELD;
				for (j = whole; j < group_end; j++)
					column[j * COLUMN_WIDTH] =
					    maps[j][first + k];
			}
		}
	}
}

/*
 * One formatted call per cell is most of the cost of a run, so the lines
 * are built by hand, a block of whole lines at a time, and each block is
 * written whole.
 */
int write_table(FILE *table, char *const *maps, int files, char *block)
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
