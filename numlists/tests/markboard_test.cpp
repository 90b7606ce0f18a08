/*
 * read_list of markboard.cpp, compiled in with main renamed: where its
 * 10000 reads end and what it says about the rest of a list.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#define main markboard_main
#include "../markboard.cpp"
#undef main

namespace {

struct Reading {
	std::string marks;
	struct list_reading seen;
};

Reading read_text(const std::string &text)
{
	Reading r;
	std::string copy = text + '\0';	/* fmemopen may not have size 0 */
	FILE *list = fmemopen(&copy[0], text.size() ? text.size() : 1, "r");

	r.marks.assign(MAP_SLOTS, ' ');
	if (text.empty())
		getc(list);
	read_list(list, &r.marks[0], &r.seen);
	fclose(list);
	return r;
}

std::string lines(int first, int last)
{
	std::string text;

	for (int v = first; v <= last; v++)
		text += std::to_string(v) + "\n";
	return text;
}

TEST(ReadList, ExactlyTenThousandReadsLeaveNothingOver)
{
	Reading r = read_text(lines(0, 9999));

	EXPECT_EQ(r.marks, std::string(MAP_SLOTS, 'X'));
	EXPECT_EQ(r.seen.more_left, 0);
	EXPECT_EQ(r.seen.outside, 0);
	EXPECT_EQ(r.seen.error, 0);
}

TEST(ReadList, OneByteMoreIsLeftOver)
{
	Reading r = read_text(lines(0, 9999) + "7");

	EXPECT_EQ(r.seen.more_left, 1);
	EXPECT_EQ(r.marks, std::string(MAP_SLOTS, 'X'));
}

TEST(ReadList, CutPiecesCountAsReads)
{
	/* 9998 reads, then "12345" and "6\n" make reads 9999 and 10000. */
	Reading r = read_text(lines(1, 9998) + "123456\n");

	EXPECT_EQ(r.seen.outside, 1);
	EXPECT_EQ(r.seen.more_left, 0);
	EXPECT_EQ(r.marks[6], 'X');
	r = read_text(lines(1, 9999) + "123456\n");
	EXPECT_EQ(r.seen.more_left, 1);
	EXPECT_EQ(r.marks[6], 'X');	/* from its own line */
	EXPECT_EQ(r.marks[0], ' ');
}

TEST(ReadList, AnEmptyListMarksNothing)
{
	Reading r = read_text("");

	EXPECT_EQ(r.marks, std::string(MAP_SLOTS, ' '));
	EXPECT_EQ(r.seen.more_left, 0);
	EXPECT_EQ(r.seen.outside, 0);
}

TEST(ReadList, ValuesOutsideTheMapAreCountedOnce)
{
	/* "-1\n", "10000", "\n", "99999", "\n": the last piece is not read again. */
	Reading r = read_text("-1\n10000\n99999\n");

	EXPECT_EQ(r.seen.outside, 3);
	EXPECT_EQ(r.marks[0], 'X');
	EXPECT_EQ(r.marks.find('X', 1), std::string::npos);
}

} // namespace
