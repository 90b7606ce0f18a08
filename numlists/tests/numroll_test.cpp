/*
 * read_count, numroll's reading of its count: how much of the answer it
 * takes, and where it refuses.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "count.h"

namespace {

struct CountCase {
	const char *answer;
	int found;
	long count;		/* when found is COUNT_READ */
	int next;		/* the character left in the stream, or EOF */
};

const CountCase cases[] = {
	{ "1\n", COUNT_READ, 1, '\n' },
	{ "\n\n \t\v\f\r 7\n", COUNT_READ, 7, '\n' },
	{ "12abc", COUNT_READ, 12, 'a' },
	{ "+4", COUNT_READ, 4, EOF },
	{ "-3 9", COUNT_READ, -3, ' ' },
	{ "0009x", COUNT_READ, 9, 'x' },
	{ "32767\n", COUNT_READ, 32767, '\n' },
	{ "-32768\n", COUNT_READ, -32768, '\n' },
	{ "000000000000000032767\n", COUNT_READ, 32767, '\n' },
	{ "32768\n", COUNT_OUT_OF_RANGE, 0, '\n' },
	{ "-32769\n", COUNT_OUT_OF_RANGE, 0, '\n' },
	{ "65537", COUNT_OUT_OF_RANGE, 0, EOF },
	{ "99999999999999999999999999999 5", COUNT_OUT_OF_RANGE, 0, ' ' },
	{ "", COUNT_NO_INPUT, 0, EOF },
	{ " \n\t", COUNT_NO_INPUT, 0, EOF },
	{ "abc", COUNT_NOT_NUMBER, 0, 'a' },
	{ "-", COUNT_NOT_NUMBER, 0, EOF },
	{ "+", COUNT_NOT_NUMBER, 0, EOF },
	{ "+ 3", COUNT_NOT_NUMBER, 0, ' ' },
	{ "--3", COUNT_NOT_NUMBER, 0, '-' },
};

TEST(ReadCount, TakesWhatPercentDTakesAndChecksTheRange)
{
	for (const CountCase &c : cases) {
		char text[64];
		long count = 424242;

		strcpy(text, c.answer);
		FILE *in = fmemopen(text, strlen(text) ? strlen(text) : 1, "r");
		ASSERT_NE(in, nullptr);
		if (strlen(text) == 0)
			getc(in);	/* fmemopen needs a size of 1: use it up */
		EXPECT_EQ(read_count(in, &count), c.found) << "answer '" << c.answer << "'";
		if (c.found == COUNT_READ)
			EXPECT_EQ(count, c.count) << "answer '" << c.answer << "'";
		else
			EXPECT_EQ(count, 424242) << "answer '" << c.answer << "'";
		EXPECT_EQ(getc(in), c.next) << "answer '" << c.answer << "'";
		fclose(in);
	}
}

} // namespace
