/*
 * markboard_floor LIST...: what any markboard must at least do, and
 * nothing more, as the yardstick of bench/run.sh.  Its "./out.txt" is
 * byte for byte markboard's table of the same lists; no message is
 * printed and no list is checked beforehand.  Built twice:
 * markboard_floor has markboard's threads, main and one per list, and
 * main alone empties the old table and writes the table after the last
 * join, as markboard's main must (it empties it before the first
 * creation, markboard after the last join: the same work for main);
 * markboard_floor_helped (HELPERS 1) has threads besides, for what
 * markboard's main does alone, and so is faster than any markboard.
 *
 *  - "./out.txt" is emptied, as opening it with "w" does.  Helped, a
 *    large old table is emptied by a thread of its own while the lists
 *    are read, since freeing its pages takes time that needs no
 *    processor of the readers'.
 *  - One thread per list, created in order and joined in order, each on
 *    a slice of one mapping without guard pages, so that a creation
 *    costs the kernel no mapping of its own.
 *  - Each thread reads its list whole, with as few reads as its size
 *    allows, into a buffer taken from a pool and given back after: the
 *    pool is a stack without a lock, so the buffer a thread gets is the
 *    one last given back, whose pages are still in the cache, and no
 *    thread waits for another to get one.  Only when every buffer is
 *    out is a new one made.  A fresh buffer for each thread would cost a
 *    page fault for every page of it, more than the read itself.
 *  - It marks the values of the lines in a map of its own, a bit for
 *    each value: an eighth of the memory of a byte each.  The lists
 *    measured hold only values 0 to 9999, one per line: anything else
 *    stops the floor with an error rather than give a wrong table.
 *  - After the last join, the table is built a block of whole lines at
 *    a time, 8 cells at once from a byte of 8 lists' marks, and each
 *    block written where it belongs with large pwrite calls: by main,
 *    or helped, by as many threads as there are processors to run them
 *    (up to MOST_BUILDERS).
 */
#define _GNU_SOURCE		/* sched_getaffinity */
#include <err.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <sched.h>
#include <endian.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#define MAP_SLOTS	10000
#define LIST_LINES	10000	/* the lines of a list that count */
#define BUFFER_SIZE	(64 * 1024)	/* a list of 10000 lines of 4 digits */
#define WINDOW		64	/* bytes whose lines are found at once, a bit each */
#define BEFORE		4	/* bytes before a list, for whole-word loads */
#define THREAD_STACK	(32 * 1024)
#define VALUE_FIELD	8	/* "%5d:  " */
#define COLUMN_WIDTH	5	/* "%c    " */
#define TILE		64	/* values whose marks are copied at a time */
#define BLOCK_BYTES	(1024 * 1024)	/* table bytes a builder writes at once */
#define EMPTY_APART	(1024 * 1024)	/* an old table worth emptying apart */
#define MOST_BUILDERS	8	/* threads that build the table */
#ifndef HELPERS
#define HELPERS		1	/* 0: main empties and builds the table, as markboard's must */
#endif
#define BUILDER_SHARE	(4 * 1024 * 1024)	/* table bytes worth one more builder */

struct buffer {
	char *bytes;
	size_t size;
	uint32_t number;	/* its place in buffers, from 1 */
	_Atomic uint32_t next;	/* the number of the one under it in the pool, 0: none */
};

/* A list and its map: bit v of the map is set if the list holds v. */
struct list {
	const char *path;
	uint64_t marks[(MAP_SLOTS + 63) / 64];
};

struct range {
	int first, end;		/* the values of its lines */
};

/*
 * The pool, a stack without a lock: its top's number, and in the high
 * half a count of its changes, so that a thread whose view of the top
 * is stale fails its exchange rather than take a buffer twice.
 */
static _Atomic uint64_t pool;
static struct buffer **buffers;	/* every buffer made, by number - 1 */
static _Atomic uint32_t buffers_made;

static struct list *lists;
static int list_count;
static size_t line_size;
static int table;

static struct buffer *take_buffer(void)
{
	uint64_t top = atomic_load(&pool), below;
	struct buffer *buffer;

	while ((uint32_t)top != 0) {
		buffer = buffers[(uint32_t)top - 1];
		below = ((top >> 32) + 1) << 32 | atomic_load(&buffer->next);
		if (atomic_compare_exchange_weak(&pool, &top, below))
			return buffer;
	}
	buffer = malloc(sizeof *buffer);
	if (buffer == NULL ||
	    (buffer->bytes = calloc(1, BEFORE + BUFFER_SIZE)) == NULL)
		errx(1, "cannot allocate a read buffer");
	buffer->size = BUFFER_SIZE;
	buffer->number = atomic_fetch_add(&buffers_made, 1) + 1;
	buffers[buffer->number - 1] = buffer;
	return buffer;
}

static void give_buffer(struct buffer *buffer)
{
	uint64_t top = atomic_load(&pool), above;

	do {
		atomic_store(&buffer->next, (uint32_t)top);
		above = ((top >> 32) + 1) << 32 | buffer->number;
	} while (!atomic_compare_exchange_weak(&pool, &top, above));
}

/* The whole of the file at path, into buffer (grown if need be). */
static size_t read_whole(const char *path, struct buffer *buffer)
{
	size_t used = 0;
	ssize_t got;
	char *grown;
	int fd;

	fd = open(path, O_RDONLY);
	if (fd < 0)
		err(1, "%s", path);
	for (;;) {
		if (used == buffer->size) {
			grown = realloc(buffer->bytes,
			    BEFORE + 2 * buffer->size);
			if (grown == NULL)
				errx(1, "cannot allocate a read buffer");
			buffer->bytes = grown;
			buffer->size *= 2;
		}
		got = read(fd, buffer->bytes + BEFORE + used,
		    buffer->size - used);
		if (got < 0)
			err(1, "%s", path);
		if (got == 0)
			break;
		used += (size_t)got;
	}
	close(fd);
	return used;
}

/* Bit i set where byte i of the WINDOW bytes at p is a line feed, or a digit. */
static void window_masks(const char *p, uint64_t *feeds, uint64_t *digits)
{
#ifdef __SSE2__
	const __m128i feed = _mm_set1_epi8('\n'), zero = _mm_set1_epi8('0');
	const __m128i nine = _mm_set1_epi8(9);
	__m128i bytes, value;
	int i;

	*feeds = *digits = 0;
	for (i = 0; i < WINDOW; i += 16) {
		bytes = _mm_loadu_si128((const __m128i *)(p + i));
		value = _mm_sub_epi8(bytes, zero);
		*feeds |= (uint64_t)(unsigned)_mm_movemask_epi8(
		    _mm_cmpeq_epi8(bytes, feed)) << i;
		*digits |= (uint64_t)(unsigned)_mm_movemask_epi8(
		    _mm_cmpeq_epi8(_mm_min_epu8(value, nine), value)) << i;
	}
#else
	const uint64_t ones = 0x0101010101010101ULL, highs = ones * 0x80;
	const uint64_t gather = 0x0102040810204080ULL;	/* bit 8i to bit 56 + i */
	uint64_t word, feed, digit;
	int i;

	*feeds = *digits = 0;
	for (i = 0; i < WINDOW; i += 8) {
		memcpy(&word, p + i, sizeof word);
		word = le64toh(word);
		feed = word ^ ones * '\n';
		feed = ~(((feed & ~highs) + ~highs) | feed) & highs;
		digit = word ^ ones * '0';
		digit = ~(((digit & ~highs) + ones * (0x80 - 10)) | digit) & highs;
		*feeds |= ((feed >> 7) * gather >> 56) << i;
		*digits |= ((digit >> 7) * gather >> 56) << i;
	}
#endif
}

static void mark(uint64_t *marks, uint32_t value)
{
	marks[value / 64] |= 1ULL << (value % 64);
}

/*
 * The whole lines in the WINDOW bytes at p, which begin a line, if all
 * are digits and a line feed: marks their values and returns the bytes
 * they take, their count in *lines; 0 if there is none or any other
 * line.  The line feeds of the window are found at once and its lines
 * read side by side: read one after another, a line's start would wait
 * on the reading of the line before.
 */
static int window_lines(const char *p, uint64_t *marks, int *lines)
{
	/* Of the four bytes before a line feed, those of a line of 0-4 digits. */
	static const uint32_t digit_bytes[] = {
		0, 0xff000000, 0xffff0000, 0xffffff00, 0xffffffff,
	};
	uint64_t feeds, digits, span, five;
	uint32_t word, value;
	int last, start, end, count = 0;

	window_masks(p, &feeds, &digits);
	if (feeds == 0)
		return 0;
	last = WINDOW - 1 - __builtin_clzll(feeds);
	span = last == WINDOW - 1 ? ~0ULL : (1ULL << (last + 1)) - 1;
	five = digits & digits >> 1 & digits >> 2 & digits >> 3 & digits >> 4;
	if (((feeds | digits) & span) != span || (five & span) != 0)
		return 0;
	for (start = 0; feeds != 0; start = end + 1, count++) {
		end = __builtin_ctzll(feeds);
		feeds &= feeds - 1;
		/* The four bytes that end with its digits, then paired up. */
		memcpy(&word, p + end - 4, sizeof word);
		word = (le32toh(word) ^ 0x30303030) & digit_bytes[end - start];
		value = word * (10 * 256 + 1) >> 8 & 0x00ff00ff;
		value = (value * (100 * 65536 + 1)) >> 16 & 0xffff;
		mark(marks, value);
	}
	*lines = count;
	return last + 1;
}

/*
 * One line at p, before end, of up to four digits and a line feed (none
 * is 0, as markboard takes it): marks its value and returns the bytes
 * it takes; 0 if it is anything else.
 */
static int one_line(const char *p, const char *end, uint64_t *marks)
{
	uint32_t value = 0;
	int k;

	for (k = 0; k < 4 && p + k < end && p[k] >= '0' && p[k] <= '9'; k++)
		value = value * 10 + (uint32_t)(p[k] - '0');
	if (p + k == end || p[k] != '\n')
		return 0;
	mark(marks, value);
	return k + 1;
}

static void *read_list(void *param)
{
	struct list *list = param;
	struct buffer *buffer = take_buffer();
	const char *p, *end;
	int lines, count, used;

	p = buffer->bytes + BEFORE;
	end = p + read_whole(list->path, buffer);
	memset(list->marks, 0, sizeof list->marks);
	for (lines = 0; lines < LIST_LINES && p < end; lines += count) {
		count = 1;
		used = 0;
		if (end - p >= WINDOW && lines <= LIST_LINES - WINDOW)
			used = window_lines(p, list->marks, &count);
		if (used == 0)
			used = one_line(p, end, list->marks);
		if (used == 0)
			errx(1, "%s: not a list of values 0 to 9999, one a line",
			    list->path);
		p += used;
	}
	give_buffer(buffer);
	return NULL;
}

static void *empty_table(void *unused)
{
	(void)unused;
	if (ftruncate(table, 0) != 0)
		err(1, "out.txt");
	return NULL;
}

/* "%c    " of 8 lists, for each of the 256 ways their marks can be: bit i for list i. */
static char eight_cells[256][8 * COLUMN_WIDTH];

static void lay_out_cells(void)
{
	int marks, i;

	memset(eight_cells, ' ', sizeof eight_cells);
	for (marks = 0; marks < 256; marks++)
		for (i = 0; i < 8; i++)
			if (marks >> i & 1)
				eight_cells[marks][i * COLUMN_WIDTH] = 'X';
}

/* The 8 x 8 bits of x, byte i bit j, as byte j bit i. */
static uint64_t transpose8(uint64_t x)
{
	uint64_t t;

	t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aaull;
	x ^= t ^ (t << 7);
	t = (x ^ (x >> 14)) & 0x0000cccc0000ccccull;
	x ^= t ^ (t << 14);
	t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0ull;
	x ^= t ^ (t << 28);
	return x;
}

/*
 * The marks of count (at most TILE) lines from value first (a multiple
 * of 64) on, into the lines at block: the marks of 8 lists for each
 * value are gathered into a byte first (marks8, TILE rows of one byte
 * per 8 lists), and each line is then written in one pass, 8 cells at a
 * time.
 */
static void build_tile(char *block, int first, size_t count, unsigned char *marks8)
{
	int groups = list_count / 8, word = first / 64, g, i, c, j;
	uint64_t words[8], x;
	size_t k;
	char *cells;

	for (g = 0; g < groups; g++) {
		for (i = 0; i < 8; i++)
			words[i] = lists[8 * g + i].marks[word];
		for (c = 0; c < 8; c++) {
			for (x = 0, i = 0; i < 8; i++)
				x |= (words[i] >> (8 * c) & 0xff) << (8 * i);
			x = transpose8(x);
			for (i = 0; i < 8; i++)
				marks8[(size_t)(8 * c + i) * (size_t)groups + (size_t)g] =
				    (unsigned char)(x >> (8 * i));
		}
	}
	for (k = 0; k < count; k++) {
		cells = block + k * line_size + VALUE_FIELD;
		for (g = 0; g < groups; g++)
			memcpy(cells + (size_t)g * 8 * COLUMN_WIDTH,
			    eight_cells[marks8[k * (size_t)groups + (size_t)g]],
			    8 * COLUMN_WIDTH);
		for (j = 8 * groups; j < list_count; j++)
			cells[(size_t)j * COLUMN_WIDTH] =
			    lists[j].marks[word] >> k & 1 ? 'X' : ' ';
	}
}

/* The lines of values first to end, block after block, into the table. */
static void *build(void *param)
{
	struct range *range = param;
	size_t lines = BLOCK_BYTES / line_size / TILE * TILE, k, count;
	int first, tile;
	char *block, *line;
	unsigned char *marks8;
	ssize_t put;
	off_t at;

	if (lines < TILE)
		lines = TILE;
	/* No more than the range: every page of the block costs a fault. */
	if (lines > (size_t)(range->end - range->first))
		lines = (size_t)(range->end - range->first);
	block = malloc(lines * line_size);
	marks8 = malloc((size_t)TILE * (size_t)(list_count / 8 + 1));
	if (block == NULL || marks8 == NULL)
		errx(1, "cannot allocate the table block");
	memset(block, ' ', lines * line_size);
	for (k = 0; k < lines; k++)
		block[k * line_size + line_size - 1] = '\n';
	for (first = range->first; first < range->end; first += (int)count) {
		count = (size_t)(range->end - first) < lines ?
		    (size_t)(range->end - first) : lines;
		for (k = 0; k < count; k++) {
			int v = first + (int)k, i;

			line = block + k * line_size;
			for (i = 4; i >= 0; i--, v /= 10)
				line[i] = (i == 4 || v != 0) ? '0' + v % 10 : ' ';
			line[5] = ':';
		}
		for (tile = 0; tile < (int)count; tile += TILE)
			build_tile(block + (size_t)tile * line_size, first + tile,
			    count - (size_t)tile < TILE ? count - (size_t)tile : TILE,
			    marks8);
		at = (off_t)first * (off_t)line_size;
		for (k = 0; k < count * line_size; k += (size_t)put) {
			put = pwrite(table, block + k, count * line_size - k,
			    at + (off_t)k);
			if (put <= 0)
				err(1, "out.txt");
		}
	}
	free(block);
	free(marks8);
	return NULL;
}

static int processors(void)
{
	cpu_set_t allowed;

	if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
		return 1;
	return CPU_COUNT(&allowed) > 0 ? CPU_COUNT(&allowed) : 1;
}

int main(int argc, char *argv[])
{
	struct rlimit open_files;
	struct stat old_table;
	pthread_attr_t attr;
	pthread_t *threads, emptier, builders[CPU_SETSIZE];
	struct range ranges[CPU_SETSIZE];
	size_t stack_size, table_bytes;
	char *stacks;
	int i, rc, count, share, emptying;

	if (argc < 3)
		errx(2, "usage: markboard_floor LIST LIST...");
	list_count = argc - 1;
	/*
	 * Every list may be open at once, as in markboard, whose table of
	 * descriptors is grown for them all before the first thread: grown
	 * while threads run, each growth waits out an RCU grace period.
	 */
	if (getrlimit(RLIMIT_NOFILE, &open_files) == 0) {
		open_files.rlim_cur = open_files.rlim_max;
		setrlimit(RLIMIT_NOFILE, &open_files);
		if ((rlim_t)list_count + 16 < open_files.rlim_cur &&
		    (rc = fcntl(2, F_DUPFD, list_count + 16)) >= 0)
			close(rc);
	}
	table = open("out.txt", O_WRONLY | O_CREAT, 0666);
	if (table < 0 || fstat(table, &old_table) != 0)
		err(1, "out.txt");
	emptying = HELPERS && old_table.st_size >= EMPTY_APART;
	if (!emptying)
		empty_table(NULL);
	else if ((rc = pthread_create(&emptier, NULL, empty_table, NULL)) != 0)
		errx(1, "pthread_create: %s", strerror(rc));

	threads = malloc(list_count * sizeof *threads);
	lists = malloc(list_count * sizeof *lists);
	buffers = malloc(list_count * sizeof *buffers);
	if (threads == NULL || lists == NULL || buffers == NULL)
		errx(1, "cannot allocate the lists");
	stack_size = THREAD_STACK < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN :
	    THREAD_STACK;
	stacks = mmap(NULL, stack_size * list_count, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
	if (stacks == MAP_FAILED)
		err(1, "cannot map the stacks");
	pthread_attr_init(&attr);
	for (i = 0; i < list_count; i++) {
		lists[i].path = argv[i + 1];
		pthread_attr_setstack(&attr, stacks + i * stack_size, stack_size);
		rc = pthread_create(&threads[i], &attr, read_list, &lists[i]);
		if (rc != 0)
			errx(1, "pthread_create: %s", strerror(rc));
	}
	pthread_attr_destroy(&attr);
	for (i = 0; i < list_count; i++)
		if ((rc = pthread_join(threads[i], NULL)) != 0)
			errx(1, "pthread_join: %s", strerror(rc));
	if (emptying && (rc = pthread_join(emptier, NULL)) != 0)
		errx(1, "pthread_join: %s", strerror(rc));

	line_size = VALUE_FIELD + (size_t)list_count * COLUMN_WIDTH + 1;
	lay_out_cells();
	table_bytes = MAP_SLOTS * line_size;
	/*
	 * The kernel copies one write into a file at a time: past a few
	 * builders, more only wait for it.
	 */
	count = processors() < MOST_BUILDERS ? processors() : MOST_BUILDERS;
	if (!HELPERS)
		count = 1;
	if ((size_t)count > table_bytes / BUILDER_SHARE)
		count = (int)(table_bytes / BUILDER_SHARE);
	if (count < 1)
		count = 1;
	/* Ranges of whole tiles, the last one the rest. */
	share = (MAP_SLOTS / count + TILE - 1) / TILE * TILE;
	for (i = 0; i < count; i++) {
		ranges[i].first = i * share < MAP_SLOTS ? i * share : MAP_SLOTS;
		ranges[i].end = i < count - 1 && (i + 1) * share < MAP_SLOTS ?
		    (i + 1) * share : MAP_SLOTS;
	}
	for (i = 1; i < count; i++)
		if ((rc = pthread_create(&builders[i], NULL, build,
		    &ranges[i])) != 0)
			errx(1, "pthread_create: %s", strerror(rc));
	build(&ranges[0]);
	for (i = 1; i < count; i++)
		if ((rc = pthread_join(builders[i], NULL)) != 0)
			errx(1, "pthread_join: %s", strerror(rc));
	if (close(table) != 0)
		err(1, "out.txt");
	return 0;
}
