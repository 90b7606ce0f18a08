/*
 * read_list_fast: read_list of listread.cpp, the same map from the same
 * list, without two library calls per piece, which cost far more than
 * the reading itself.  listread_test holds it to read_list.
 */
#include <endian.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "fdio.h"
#include "listfast.h"
#include "listread.h"

#define WINDOW		64	/* bytes whose pieces are found at once, a bit each */
#define BEFORE		4	/* bytes before a chunk, for whole-word loads */

/* Marks the slot of one value, or counts it if there is no such slot. */
static void mark_value(int value, char *marks, struct list_reading *seen)
{
	if (value >= 0 && value < MAP_SLOTS)
		marks[value] = 'X';
	else
		seen->outside++;
}

/* Where the conversion of the piece being read stands. */
enum piece_state { LEADING, DIGITS, DONE };

/*
 * The usual piece at once: a value of up to four digits and its line
 * feed, or five digits.  Needs five bytes at p.  Returns how many bytes
 * the piece takes, with its value, or 0 if the piece is anything else.
 */
static int digits_piece(const unsigned char *p, int *value)
{
	unsigned digit;
	int k, v = 0;

	for (k = 0; k < PIECE_SIZE - 1 && (digit = p[k] - '0') < 10; k++)
		v = v * 10 + (int)digit;
	if (k == 0 || (k < PIECE_SIZE - 1 && p[k] != '\n'))
		return 0;
	*value = v;
	return k < PIECE_SIZE - 1 ? k + 1 : k;
}

/* Bit i set where byte i of the WINDOW bytes at p is a line feed, or a digit. */
static void window_masks(const unsigned char *p, uint64_t *feeds,
    uint64_t *digits)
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
	/* The same eight bytes at a time, the high bit of each byte a flag. */
	const uint64_t ones = 0x0101010101010101ULL, highs = ones * 0x80;
	const uint64_t gather = 0x0102040810204080ULL;	/* bit 8i to bit 56 + i */
	uint64_t word, feed, digit;
	int i;

	*feeds = *digits = 0;
	for (i = 0; i < WINDOW; i += 8) {
		memcpy(&word, p + i, sizeof word);
		word = le64toh(word);
		feed = word ^ ones * '\n';	/* 0 where a line feed is */
		feed = ~(((feed & ~highs) + ~highs) | feed) & highs;
		digit = word ^ ones * '0';	/* 0 to 9 where a digit is */
		digit = ~(((digit & ~highs) + ones * (0x80 - 10)) | digit) & highs;
		*feeds |= ((feed >> 7) * gather >> 56) << i;
		*digits |= ((digit >> 7) * gather >> 56) << i;
	}
#endif
}

/*
 * The whole pieces in the WINDOW bytes at p, if all are of the usual
 * kind: up to four digits and a line feed (alone, the value 0).  Marks
 * their values and returns the bytes they take, their count in *pieces;
 * returns 0, marking nothing, if there is none or any other piece.  Needs
 * the WINDOW bytes at p and the four before them readable.  Read one after another, a piece's
 * start waits on the reading of the piece before; here the line feeds of
 * the whole window are found at once, and the pieces read side by side.
 */
static int window_pieces(const unsigned char *p, char *marks, int *pieces)
{
	/* Of the four bytes before a line feed, those of a piece of 0-4 digits. */
	static const uint32_t digit_bytes[] = {
		0, 0xff000000, 0xffff0000, 0xffffff00, 0xffffffff,
	};
	uint64_t feeds, digits, span, five_digits, value;
	uint32_t word;
	int last, start, end, count = 0;

	window_masks(p, &feeds, &digits);
	if (feeds == 0)
		return 0;
	last = WINDOW - 1 - __builtin_clzll(feeds);
	span = last == WINDOW - 1 ? ~(uint64_t)0 : ((uint64_t)1 << (last + 1)) - 1;
	five_digits = digits & digits >> 1 & digits >> 2 & digits >> 3 &
	    digits >> 4;
	if (((feeds | digits) & span) != span || (five_digits & span) != 0)
		return 0;
	for (start = 0; feeds != 0; start = end + 1, count++) {
		end = __builtin_ctzll(feeds);
		feeds &= feeds - 1;
		/* The four bytes that end with its digits, then paired up. */
		memcpy(&word, p + end - 4, sizeof word);
		word = (le32toh(word) ^ 0x30303030) & digit_bytes[end - start];
		value = word * (10 * 256 + 1) >> 8 & 0x00ff00ff;
		value = (value * (100 * 65536 + 1)) >> 16 & 0xffff;
		marks[value] = 'X';
	}
	*pieces = count;
	return last + 1;
}

/*
 * Whether a list goes on after its first taken bytes.  A plain file says
 * by its size; one whose size says nothing (0, as files of /proc give)
 * is asked for one more byte.  A pipe or a device would give that byte
 * up for good, or make the worker wait for a writer that has nothing
 * more to say: of those, nothing more is taken.
 */
static int more_in_file(int list, const struct stat *list_stat, off_t taken)
{
	unsigned char byte;

	if (!S_ISREG(list_stat->st_mode))
		return 0;
	if (list_stat->st_size > 0)
		return list_stat->st_size > taken;
	return safe_read(list, &byte, 1) > 0;
}

/*
 * A named pipe opened without waiting for its writer reads as empty
 * until the writer comes: wait for its first bytes, or for its end.
 */
static void wait_for_writer(int list)
{
	struct pollfd ready = { list, POLLIN, 0 };

	while (poll(&ready, 1, -1) < 0 && errno == EINTR)
		;
}

/*
 * The next chunk of a list, by one read(2): from a pipe that is what its
 * writer has written so far, where fread would wait to fill the chunk.
 * 0 at the end of the list, or with *error set.
 */
static size_t next_chunk(int list, unsigned char *chunk, int *error)
{
	ssize_t got = safe_read(list, chunk, LIST_BUFFER);

	if (got < 0) {
		*error = errno;
		return 0;
	}
	return (size_t)got;
}

/*
 * What fgets into the six-byte piece and atoi do: leading white space
 * (of the C locale, which the program runs in) skipped, an optional sign,
 * then the digits up to the first other character or null byte; none
 * gives 0.  Two calls per piece cost far more than the reading itself,
 * so the list is taken in chunks and each piece converted as its bytes
 * go by, the usual ones at once, and WINDOW bytes of them together where
 * all are usual.  A chunk is 3 KiB: a larger one saves reads but costs
 * the worker fresh pages of stack, which cost more.  The thread's own
 * record takes most of the top page of its stack, and with a chunk of a
 * whole page a worker touches three pages, with 3 KiB two.  A whole list,
 * some 50 KB, costs a run of 4096 lists a tenth more; a buffer shared
 * from worker to worker would need a lock between workers that share
 * nothing else.  At the end of the list a read finds nothing and the
 * last piece would only mark its slot again, so reading stops there; an
 * empty list marks nothing.
 */
void read_list_fast(int list, char *marks, struct list_reading *seen)
{
	struct stat list_stat;
	unsigned char text[BEFORE + LIST_BUFFER], *chunk = text + BEFORE;
	enum piece_state state = LEADING;
	int reads = 0, length = 0, value = 0, negative = 0, used, pieces;
	off_t taken = 0;
	size_t got, at;
	unsigned c;

	seen->outside = 0;
	seen->more_left = 0;
	seen->error = 0;
	if (fstat(list, &list_stat) != 0) {
		seen->error = errno;
		return;
	}
	memset(text, 0, BEFORE);
	if (S_ISFIFO(list_stat.st_mode))
		wait_for_writer(list);
	while (reads < LIST_READS) {
		got = next_chunk(list, chunk, &seen->error);
		if (got == 0)
			break;
		taken += (off_t)got;
		at = 0;
		while (at < got) {
			/* A window never holds the last read: more than 64 are left. */
			if (length == 0 && got - at >= WINDOW &&
			    LIST_READS - reads > WINDOW &&
			    (used = window_pieces(chunk + at, marks, &pieces)) > 0) {
				at += used;
				reads += pieces;
				continue;
			}
			if (length == 0 && got - at >= PIECE_SIZE - 1 &&
			    (used = digits_piece(chunk + at, &value)) > 0) {
				at += used;
			} else {
				c = chunk[at++];
				length++;
				if (state == DIGITS) {
					if (c - '0' < 10)
						value = value * 10 + (int)(c - '0');
					else
						state = DONE;
				} else if (state == LEADING) {
					if (c - '0' < 10) {
						value = (int)(c - '0');
						state = DIGITS;
					} else if (c == '+' || c == '-') {
						negative = c == '-';
						state = DIGITS;
					} else if (c != ' ' && (c < '\t' || c > '\r')) {
						state = DONE;
					}
				}
				if (c != '\n' && length < PIECE_SIZE - 1)
					continue;
			}
			mark_value(negative ? -value : value, marks, seen);
			state = LEADING;
			length = value = negative = 0;
			if (++reads == LIST_READS) {
				seen->more_left = at < got ||
				    more_in_file(list, &list_stat, taken);
				break;
			}
		}
	}
	if (seen->error != 0)
		return;
	/* A last piece with no line feed after it is a read like any other. */
	if (length > 0)
		mark_value(negative ? -value : value, marks, seen);
}
