/*
 * read_list_fast: where its 10000 reads end, what it says about the rest
 * of a list, and that it marks what read_list, the rule itself (fgets
 * into the six-byte piece and atoi), marks.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>

#include "listfast.h"
#include "listread.h"

namespace {

struct Reading {
	std::string marks;
	struct list_reading seen;
};

/* The text as a list in a file of its own (in memory), opened to read. */
FILE *list_of(const std::string &text)
{
	int fd = memfd_create("list", 0);

	if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size() ||
	    lseek(fd, 0, SEEK_SET) != 0)
		abort();
	return fdopen(fd, "r");
}

Reading read_text(const std::string &text)
{
	Reading r;
	FILE *list = list_of(text);

	r.marks.assign(MAP_SLOTS, ' ');
	read_list_fast(fileno(list), &r.marks[0], &r.seen);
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

/* The reading by the rule. */
Reading plain_read(const std::string &text)
{
	Reading r;
	FILE *list = list_of(text);

	r.marks.assign(MAP_SLOTS, ' ');
	read_list(list, &r.marks[0], &r.seen);
	fclose(list);
	return r;
}

/*
 * Every list of up to five bytes from an alphabet that holds each kind of
 * byte the reading tells apart (white space, line feed, signs, digits,
 * other, null): the same map and the same count left out as fgets and
 * atoi give.  Longer lists, cut across chunks, are the fuzz target's.
 */
TEST(ReadList, AgreesWithFgetsAndAtoiOnEveryShortList)
{
	const std::string alphabet(" \t\r\n+-079a\0", 11);
	const int kinds = alphabet.size();
	std::string text;

	for (int length = 0; length <= 5; length++) {
		long total = 1;
		for (int i = 0; i < length; i++)
			total *= kinds;
		for (long n = 0; n < total; n++) {
			long rest = n;
			text.assign(length, ' ');
			for (int i = 0; i < length; i++, rest /= kinds)
				text[i] = alphabet[rest % kinds];
			Reading fast = read_text(text), plain = plain_read(text);
			ASSERT_EQ(fast.marks, plain.marks) << "list '" << text << "'";
			ASSERT_EQ(fast.seen.outside, plain.seen.outside) << "list '" << text << "'";
			ASSERT_EQ(fast.seen.more_left, plain.seen.more_left);
			ASSERT_EQ(fast.seen.error, 0);
		}
	}
}

/* Long lists, across many chunks, the same way. */
TEST(ReadList, AgreesWithFgetsAndAtoiOnLongLists)
{
	std::mt19937 random(12345);
	const char bytes[] = "0123456789\n\n\n \r+-x";

	for (int round = 0; round < 40; round++) {
		std::string text;
		size_t size = random() % 70000;
		for (size_t i = 0; i < size; i++)
			text += bytes[random() % (sizeof bytes - 1)];
		Reading fast = read_text(text), plain = plain_read(text);
		ASSERT_EQ(fast.marks, plain.marks) << "round " << round;
		ASSERT_EQ(fast.seen.outside, plain.seen.outside) << "round " << round;
		ASSERT_EQ(fast.seen.more_left, plain.seen.more_left) << "round " << round;
	}
}

/*
 * Lists of the usual kind, values of one to four digits a line, which
 * the reading takes 64 bytes at a time, with now and then a line of
 * another kind among them: wherever it falls in such a window, and
 * whether or not the lists reach 10000 reads, the same as fgets and atoi.
 */
TEST(ReadList, AgreesWithFgetsAndAtoiOnUsualListsWithRareOddLines)
{
	const std::string odd[] = {
		"", "12345", "123456789", "0042", "7\r", "1234\r", "+42",
		" 7", "-3", "x", "4:2", "3/4", std::string("5\0" "6", 3),
		"\t\t9",
	};
	std::mt19937 random(2024);

	for (int round = 0; round < 60; round++) {
		std::string text;
		int lines = random() % 12000, rarity = 1 + random() % 200;
		for (int k = 0; k < lines; k++) {
			if (random() % rarity == 0)
				text += odd[random() % (sizeof odd / sizeof odd[0])];
			else
				text += std::to_string(random() % (round % 2 ? 10000 : 100));
			text += "\n";
		}
		if (round % 3 == 0)	/* a last line without its line feed */
			text += std::to_string(random() % 10000);
		Reading fast = read_text(text), plain = plain_read(text);
		ASSERT_EQ(fast.marks, plain.marks) << "round " << round;
		ASSERT_EQ(fast.seen.outside, plain.seen.outside) << "round " << round;
		ASSERT_EQ(fast.seen.more_left, plain.seen.more_left) << "round " << round;
	}
}

} // namespace
