#include <errno.h>
#include <stdio.h>
#include <stdio_ext.h>

#include "listread.h"

FILE *open_list(const char *path)
{
	FILE *list = fopen(path, "r");

	if (list != NULL) {
		/*
		 * This thread alone reads the stream: no locking per read.  It
		 * reads in chunks of its own, so the stream needs no buffer.
		 */
		__fsetlocking(list, FSETLOCKING_BYCALLER);
		setvbuf(list, NULL, _IONBF, 0);
	}
	return list;
}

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

/*
 * What fgets into the six-byte piece and atoi do: leading white space
 * (of the C locale, which the program runs in) skipped, an optional sign,
 * then the digits up to the first other character or null byte; none
 * gives 0.  Two calls per piece cost far more than the reading itself,
 * so the list is taken in chunks and each piece converted as its bytes
 * go by, the usual ones at once.  At the end of the list a read finds
 * nothing and the last piece would only mark its slot again, so reading
 * stops there; an empty list marks nothing.
 */
void read_list(FILE *list, char *marks, struct list_reading *seen)
{
	unsigned char chunk[LIST_BUFFER];
	enum piece_state state = LEADING;
	int reads = 0, length = 0, value = 0, negative = 0, used;
	size_t got, at;
	unsigned c;

	seen->outside = 0;
	seen->more_left = 0;
	seen->error = 0;
	while (reads < LIST_READS) {
		got = fread(chunk, 1, sizeof chunk, list);
		if (got == 0)
			break;
		at = 0;
		while (at < got) {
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
				seen->more_left = at < got || getc(list) != EOF;
				break;
			}
		}
	}
	if (ferror(list)) {
		seen->error = errno;
		return;
	}
	/* A last piece with no line feed after it is a read like any other. */
	if (length > 0)
		mark_value(negative ? -value : value, marks, seen);
}
