// The saved form of runs: every field and every byte comes back as it
// was written, and a file that is not a saved run is refused with its
// reason, never half read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reader/saved_run.h"
#include "synthetic_run.h"

namespace {

std::string saved(const std::vector<Run> &runs)
{
	char *buffer = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&buffer, &size);
	write_saved_runs(out, runs);
	// The stream's buffer and size are sure to be up to date only after a flush or close, so the
	// close comes before they are read.
	fclose(out);
	std::string text(buffer, size);
	free(buffer);
	return text;
}

// A failed ASSERT leaves only this function, not the test that called it; the two on the sizes
// keep the loops from indexing past the end of b.
void expect_same(const Run &a, const Run &b)
{
	EXPECT_EQ(a.title, b.title);
	EXPECT_EQ(a.wait_status, b.wait_status);
	EXPECT_EQ(a.end_time, b.end_time);
	EXPECT_EQ(a.dropped, b.dropped);
	EXPECT_EQ(a.cut_short, b.cut_short);
	ASSERT_EQ(a.threads.size(), b.threads.size());
	for (size_t i = 0; i < a.threads.size(); i++) {
		EXPECT_EQ(a.threads[i].creator, b.threads[i].creator);
		EXPECT_EQ(a.threads[i].role, b.threads[i].role);
		EXPECT_EQ(a.threads[i].routine, b.threads[i].routine);
	}
	ASSERT_EQ(a.events.size(), b.events.size());
	for (size_t i = 0; i < a.events.size(); i++) {
		const Event &x = a.events[i], &y = b.events[i];
		// The fixed part of an event is compared as raw bytes, so a field added to EventRecord is
		// checked with no change here; the text needs its own check.
		EXPECT_EQ(0, std::memcmp(static_cast<const EventRecord *>(&x),
		    static_cast<const EventRecord *>(&y), sizeof(EventRecord))) << "event " << i;
		EXPECT_EQ(x.text, y.text) << "event " << i;
	}
}

TEST(SavedRun, EveryFieldAndEveryByteComesBack)
{
	SyntheticRun first(1), second;
	// \xb0 alone is not valid UTF-8 while \xc2\xb5 is, and both must come back as the same bytes;
	// quotes and backslash need escaping in JSON.
	first.run.title = "markboard n\xb0 \"quoted\" \\ \xc2\xb5";
	first.run.wait_status = 11;
	first.run.dropped = 3;
	first.run.cut_short = true;
	first.run.threads[1].routine = "lists::sort";
	// 1 << 63 does not fit a signed 64-bit number, 2^64 - 1 would lose digits as a double, and
	// 32767 is the largest cpu an int16_t holds. The line's length is given because a zero byte
	// stands in its middle; 12 is the 11 bytes written out and the literal's own closing zero.
	first.add(0, EV_LOAD, 0, 0, 0, 0, 0, -1)
	    .add(0, EV_CREATE_BEGIN, 10, 5, 1)
	    .add(1, EV_MUTEX_LOCKED, 20, 6, ~0ull, 1ull << 63, -22, 32767)
	    .line(1, 30, 7, std::string("n\xb0 3\0tab\t\x7f\n", 12))
	    .add(0, EV_FATAL_SIGNAL, 18446744073709551615ull, 8, 0, 0, 11);
	first.run.end_time = 18446744073709551615ull;
	second.add(0, EV_LOAD, 1, 1).line(0, 2, 2, "two\n");
	// Inside a TEST the plain name Run finds the member of gtest's Test class, hence ::Run.
	std::vector<::Run> runs = {first.run, second.run}, back;
	std::string error;

	ASSERT_TRUE(read_saved_runs(saved(runs), back, error)) << error;
	ASSERT_EQ(back.size(), 2u);
	expect_same(runs[0], back[0]);
	expect_same(runs[1], back[1]);
	EXPECT_EQ(saved(back), saved(runs)) << "read and written again, the same bytes";
}

TEST(SavedRun, WhatIsNoSavedRunIsRefusedWithItsReason)
{
	SyntheticRun demo(1);
	demo.add(0, EV_LOAD, 0, 0).add(1, EV_THREAD_START, 5, 1).line(1, 6, 2, "x\n");
	const std::string good = saved({demo.run});
	auto changed = [&](const std::string &from, const std::string &to) {
		// Only the first match is replaced, and the fragments depend on the exact order and
		// spacing of the written form; one that does not occur is reported.
		std::string text = good;
		size_t at = text.find(from);
		EXPECT_NE(at, std::string::npos) << from;
		return at == std::string::npos ? text : text.replace(at, from.size(), to);
	};
	struct Case {
		std::string text, reason;
	} cases[] = {
		{"", "not JSON"},
		{good.substr(0, good.size() / 2), "not JSON"},
		{"[1, 2]", "no \"format\""},
		{changed("threadline saved run", "something else"), "not a saved run of threadline"},
		{changed("\"version\":1", "\"version\":2"), "another version"},
		{changed("\"runs\":[", "\"runs\":[],\"x\":["), "\"runs\" is not a list of runs"},
		{changed("\"kind\":\"line\"", "\"kind\":\"lines\""), "\"kind\" is no kind of event"},
		{changed("\"kind\":\"line\"", "\"kind\":7"), "\"kind\" is no kind of event"},
		{changed("\"thread\":1,\"cpu\"", "\"thread\":2,\"cpu\""), "\"thread\" is not a number in range"},
		{changed("\"thread\":1,\"cpu\"", "\"thread\":-1,\"cpu\""), "\"thread\" is not a number in range"},
		{changed("\"order\":2", "\"order\":1"), "the events are not in order"},
		{changed("\"order\":2", "\"order\":-2"), "\"order\" is not a count in range"},
		{changed("\"order\":2", "\"order\":2.5"), "\"order\" is not a count in range"},
		{changed("\"order\":2", "\"order\":18446744073709551616"), "\"order\" is not a count in range"},
		{changed("\"order\":2,", ""), "no \"order\""},
		{changed("\"text\":\"x\\n\"", "\"text\":\"\\u0100\""), "\"text\" is not a text of bytes"},
		{changed("\"role\":\"worker\"", "\"role\":\"boss\""), "\"role\" is not main, worker or other"},
		{changed("{\"thread\":1,\"creator\"", "{\"thread\":0,\"creator\""), "not numbered 0, 1"},
		{changed("\"cut_short\":false", "\"cut_short\":0"), "\"cut_short\" is not true or false"},
		{changed("\"events\":[", "\"events\":[[[[[[[[[]]]]]]]],"), "nested deeper"},
	};
	for (const Case &c : cases) {
		std::vector<::Run> runs;
		std::string error;
		EXPECT_FALSE(read_saved_runs(c.text, runs, error)) << c.text;
		EXPECT_NE(error.find(c.reason), std::string::npos) << error << "\n" << c.text;
		EXPECT_TRUE(runs.empty());
	}
	std::vector<::Run> runs;
	std::string error;
	// The unchanged text is accepted, so the refusals above come from the changes made to it.
	EXPECT_TRUE(read_saved_runs(good, runs, error)) << error;
}

} // namespace
