/*
 * Feeds hand-written traces through read_timeline and checks the result at three stages: the
 * Timeline itself, the Summary that summarize counts from it, and the SVG that write_svg draws
 * from both. read_text stands in front, turning a string into the FILE that the reader wants. The
 * trace two_workers serves three of the tests, so a time changed there can shift expected numbers
 * in more than one of them. Two further tests cover the escapes alone, xml_text and unescape.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "timeline.h"

namespace {

bool read_text(const std::string &text, Timeline &timeline, std::string &error)
{
	// fmemopen asks for a writable pointer whatever the mode; with "r" nothing is written through
	// it, so the cast leaves text unchanged.
	FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
	bool ok = read_timeline(in, timeline, error);
	fclose(in);
	return ok;
}

// A byte that is no part of valid UTF-8 is taken as Latin-1: 0xB0 alone becomes C2 B0 and 0xFF
// becomes C3 BF, while the ready pair C2 B5 passes through. The bell, which XML 1.0 cannot hold,
// turns into its visible symbol U+2407.
TEST(XmlText, EscapesAndConvertsLatin1)
{
	struct {
		const char *bytes;
		const char *xml;
	} cases[] = {
		{"plain text", "plain text"},
		{"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos;"},
		{"Creazione del thread n\xb0 3", "Creazione del thread n\xc2\xb0 3"},
		{"already UTF-8: \xc2\xb5s", "already UTF-8: \xc2\xb5s"},
		{"bell \x07 here", "bell \xe2\x90\x87 here"},
		{"\xff", "\xc3\xbf"},
	};
	for (auto &c : cases)
		EXPECT_EQ(xml_text(c.bytes), c.xml) << c.bytes;
}

TEST(Unescape, UndoesTheTraceEscapes)
{
	// The doubled backslashes put the escapes into the argument as text: a backslash and an n must
	// come back as one line feed, the four characters \xb0 as one byte.
	EXPECT_EQ(unescape("a\\nb\\tc\\\\d\\xb0"), std::string("a\nb\tc\\d\xb0"));
}

TEST(ReadTimeline, RejectsWhatIsNoTrace)
{
	Timeline timeline;
	std::string error;

	EXPECT_FALSE(read_text("", timeline, error));
	EXPECT_FALSE(read_text("hello\n", timeline, error));
	EXPECT_EQ(error, "not a threadline trace");
}

/*
 * Main creates two workers; worker 1 prints before main prints its
 * creation line, worker 0 after; both hold the one mutex in turn, and
 * a third creation fails.
 */
const char two_workers[] =
    "threadline 1\n"
    "dropped 0\n"
    "thread 2 0 worker\n"
    "thread 1 0 worker\n"
    "thread 0 -1 main\n"
    "0 0 load\n"
    "1000 0 create-begin 0\n"
    "3000 0 create-end 0 0 aa\n"
    "3500 0 line 1 MATRIX MAIN THREAD: thread 0 created\\n\n"
    "4000 0 create-begin 1\n"
    "6000 0 create-end 1 0 bb\n"
    "6500 0 create-begin 2\n"
    "6600 0 create-end 2 11 0\n"
    "7000 0 line 3 MATRIX MAIN THREAD: thread 1 created\\n\n"
    "8000 0 join-begin aa\n"
    "20000 0 join-end aa 0\n"
    "20100 0 join-begin bb\n"
    "20200 0 join-end bb 0\n"
    "21000 0 return\n"
    "22000 0 process-exit\n"
    "5000 2 start\n"
    "5100 2 line 2 MATRIX THREAD 1: processing\\n\n"
    "5200 2 lock 1234 1\n"
    "5300 2 locked 1234 1 0\n"
    "9000 2 unlock 1234 1 0\n"
    "9100 2 return\n"
    "4000 1 start\n"
    "4100 1 lock 1234 1\n"
    "9000 1 locked 1234 1 0\n"
    "9500 1 unlock 1234 1 0\n"
    "9600 1 lock 9999 0\n"
    "9700 1 locked 9999 0 0\n"
    "9800 1 unlock 9999 0 0\n"
    "10000 1 line 4 MATRIX THREAD 0: complete\\n\n"
    "10100 1 exit\n";

TEST(ReadTimeline, BuildsLanesSpansAndLocks)
{
	Timeline timeline;
	std::string error;

	ASSERT_TRUE(read_text(two_workers, timeline, error)) << error;
	ASSERT_EQ(timeline.lanes.size(), 3u);	/* the failed creation has no lane */
	EXPECT_EQ(timeline.failed_creations, 1);
	EXPECT_EQ(timeline.mutexes, 1);		/* 9999 is a library's */
	EXPECT_EQ(timeline.end_time, 22000u);
	// lanes[1] is the trace's thread 1, though the trace lists thread 2 first both in its header
	// and in its events.
	const Lane &main_lane = timeline.lanes[0], &first = timeline.lanes[1];
	EXPECT_EQ(main_lane.role, "main");
	EXPECT_EQ(main_lane.creating.size(), 3u);
	EXPECT_EQ(main_lane.joining.size(), 2u);
	// Creation counts from create-begin (1000), not create-end (3000). The join is found through
	// the handle aa that create-end gave out.
	EXPECT_EQ(first.created_at, 1000u);
	EXPECT_EQ(first.started_at, 4000u);
	EXPECT_TRUE(first.ended_by_exit);
	EXPECT_EQ(first.joined_at, 20000u);
	ASSERT_EQ(first.locks.size(), 1u);
	EXPECT_EQ(first.locks[0].requested, 4100u);
	EXPECT_EQ(first.locks[0].acquired, 9000u);
	EXPECT_EQ(first.locks[0].released, 9500u);
	EXPECT_EQ(timeline.lanes[2].joined_at, 20200u);
	EXPECT_EQ(first.lines.at(0).text, "MATRIX THREAD 0: complete\n");
}

TEST(Summarize, CountsWhatTheRunDid)
{
	Timeline timeline;
	std::string error;

	ASSERT_TRUE(read_text(two_workers, timeline, error)) << error;
	Summary summary = summarize(timeline);
	EXPECT_EQ(summary.threads, 3);
	EXPECT_EQ(summary.workers, 2);
	EXPECT_EQ(summary.most_alive, 3);
	// The failed third creation still adds its 6600 - 6500 = 100.
	EXPECT_EQ(summary.creating, 2000u + 2000u + 100u);
	EXPECT_EQ(summary.joining, 12000u + 100u);
	// From each worker's start to its exit or return: 10100 - 4000 and 9100 - 5000.
	EXPECT_EQ(summary.working, 6100u + 4100u);
	EXPECT_EQ(summary.creation_lines, 2);
	EXPECT_EQ(summary.printed_before_creation, 1);	/* worker 1 */
	EXPECT_EQ(summary.acquisitions, 2);
	// Worker 1 waits 5300 - 5200, worker 0 9000 - 4100. Counting mutex 9999 as well would add 100
	// both here and to holding.
	EXPECT_EQ(summary.waiting, 100u + 4900u);
	EXPECT_EQ(summary.holding, 3700u + 500u);
	EXPECT_EQ(summary.most_holders, 1);	/* 9000 ends one hold and starts the next */
}

TEST(Summarize, SeesTwoHoldersAtOnce)
{
	Timeline timeline;
	std::string error;
	// The holds run from 10 to 30 and from 20 to 40, so both are open between 20 and 30. The
	// second begins with a trylock of result 0, which has to count as an acquisition just as
	// locked does.
	std::string trace = "threadline 1\nthread 0 -1 main\n0 0 load\n"
	    "10 0 locked 1 1 0\n30 0 unlock 1 1 0\n"
	    "20 0 trylock 1 1 0\n40 0 unlock 1 1 0\n50 0 process-exit\n";

	ASSERT_TRUE(read_text(trace, timeline, error)) << error;
	EXPECT_EQ(summarize(timeline).most_holders, 2);
}

TEST(WriteSvg, OneLanePerThreadAndTheTextOnHover)
{
	Timeline timeline;
	std::string error;
	char *buffer = nullptr;
	size_t size = 0;

	ASSERT_TRUE(read_text(two_workers, timeline, error)) << error;
	FILE *out = open_memstream(&buffer, &size);
	write_svg(out, timeline, summarize(timeline), "cellteam <&>");
	// buffer and size are settled by closing the stream, so they are read only afterwards; the
	// memory is then the caller's to free.
	fclose(out);
	std::string svg(buffer, size);
	free(buffer);
	EXPECT_NE(svg.find("<title>threadline: cellteam &lt;&amp;&gt;</title>"), std::string::npos);
	EXPECT_NE(svg.find(">main</text>"), std::string::npos);
	EXPECT_NE(svg.find(">thread 0</text>"), std::string::npos);
	EXPECT_NE(svg.find(">thread 1</text>"), std::string::npos);
	EXPECT_EQ(svg.find(">thread 2</text>"), std::string::npos);
	EXPECT_NE(svg.find("<title>MATRIX THREAD 0: complete (thread 0, 10.0 µs)</title>"),
	    std::string::npos);
	// Trace times are nanoseconds: 9000 - 4100 = 4900 shows as 4.9 µs, and the trace's 1234 as
	// mutex 1.
	EXPECT_NE(svg.find("waited 4.9 µs for mutex 1"), std::string::npos);
	EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

} /* namespace */
