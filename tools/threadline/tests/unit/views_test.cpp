#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "synthetic_run.h"
#include "views/views.h"

namespace {

std::string written(void (*view)(FILE *, const Run &), const Run &run)
{
	char *buffer = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&buffer, &size);
	view(out, run);
	fclose(out);
	std::string text(buffer, size);
	free(buffer);
	return text;
}

size_t occurrences(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

/* The bytes a program may print reach each form intact, in its own escapes. */
TEST(Views, PrintedBytesInEachFormsEscapes)
{
	struct {
		const char *printed;
		const char *svg, *json, *text;
	} cases[] = {
		{"a & b < c > d \"e\" 'f'\n",
		    "<title>a &amp; b &lt; c &gt; d &quot;e&quot; &apos;f&apos; (main",
		    "\"text\":\"a & b < c > d \\\"e\\\" 'f'\\n\"",
		    "\"a & b < c > d \\\"e\\\" 'f'\\n\""},
		/* Latin-1 as printed by markboard: the degree sign */
		{"n\xb0 3\n", "<title>n\xc2\xb0 3 (main", "\"text\":\"n\xc2\xb0 3\\n\"",
		    "\"n\\xb0 3\\n\""},
		/* UTF-8 already: kept as it is */
		{"5 \xc2\xb5s\n", "<title>5 \xc2\xb5s (main", "\"text\":\"5 \xc2\xb5s\\n\"",
		    "\"5 \\xc2\\xb5s\\n\""},
		/* a control character, and no line feed at the end */
		{"bell \x07 tab\t\\", "<title>bell \xe2\x90\x87 tab\t\\ (no line feed) (main",
		    "\"text\":\"bell \\u0007 tab\\u0009\\\\\"", "\"bell \\x07 tab\\t\\\\\""},
	};
	for (auto &c : cases) {
		SyntheticRun demo;
		demo.run.title = "demo <&>";
		demo.add(0, EV_LOAD, 0, 0).line(0, 100, 50, c.printed).add(0, EV_PROCESS_EXIT, 200, 100);
		std::string svg = written(write_svg, demo.run);
		std::string json = written(write_json, demo.run);
		std::string text = written(write_text, demo.run);
		EXPECT_NE(svg.find(c.svg), std::string::npos) << c.printed << "\n" << svg;
		EXPECT_NE(json.find(c.json), std::string::npos) << c.printed << "\n" << json;
		EXPECT_NE(text.find(c.text), std::string::npos) << c.printed << "\n" << text;
		EXPECT_NE(svg.find("<title>threadline: demo &lt;&amp;&gt;</title>"), std::string::npos);
		EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
	}
}

TEST(Svg, ALongCommandLineWrapsWithEveryWordKept)
{
	SyntheticRun demo;
	demo.run.title = "markboard";
	for (int i = 0; i < 400; i++)
		demo.run.title += " list" + std::to_string(i);
	demo.add(0, EV_LOAD, 0, 0).add(0, EV_PROCESS_EXIT, 200, 100);
	std::string svg = written(write_svg, demo.run);

	for (int i = 0; i < 400; i++)
		ASSERT_EQ(occurrences(svg, " list" + std::to_string(i) + " ") +
		    occurrences(svg, ">list" + std::to_string(i) + " ") +
		    occurrences(svg, " list" + std::to_string(i) + "<"), 2u) << i;	/* + <title> */
}

/* Thousands of states too short to see are drawn as a pixel's worth each. */
TEST(Svg, StatesTooShortToSeeAreGathered)
{
	SyntheticRun demo;
	demo.add(0, EV_LOAD, 0, 0);
	uint64_t cpu_time = 0;
	for (uint64_t time = 100; time < 1000000; time += 100) {
		cpu_time += time % 200 ? 90 : 10;
		demo.add(0, EV_MUTEX_TRYLOCK, time, cpu_time, 1, 0, 16);
		demo.line(0, time + 50, cpu_time, "line " + std::to_string(time / 100) + "\n");
	}
	demo.add(0, EV_PROCESS_EXIT, 1000000, cpu_time + 10);
	std::string svg = written(write_svg, demo.run);

	size_t pieces = occurrences(svg, "short states");
	EXPECT_GT(pieces, 500u);
	EXPECT_LT(pieces, 1100u);	/* a lane is about a thousand pixels wide */
	EXPECT_LT(svg.size(), 5000000u);
	/* The failed tries too, with their count. */
	size_t crosses = occurrences(svg, "failed tries (trylock of mutex 1)");
	EXPECT_GT(crosses, 500u);
	EXPECT_LT(crosses, 1100u);
	/* And the printed lines, each dot listing its first few. */
	size_t dots = occurrences(svg, "<circle");
	EXPECT_GT(dots, 500u);
	EXPECT_LT(dots, 1100u);
	size_t first = svg.find("<title>main: 10 lines from ");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(svg.find("\nline 1", first), svg.find(" µs:\nline 1", first) + strlen(" µs:"));
	EXPECT_LT(svg.find("\nline 10", first), svg.find("</title>", first));
}

TEST(Text, EventsInTimeOrderWhateverTheirOrder)
{
	SyntheticRun demo(1);
	demo.add(0, EV_LOAD, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 100000, 10, 1)
	    .add(1, EV_THREAD_START, 300000, 0, 0, 0, 0, -1)
	    .add(0, EV_CREATE_END, 200000, 20, 1)	/* took effect later, read the clock first */
	    .add(1, EV_THREAD_RETURN, 400000, 10)
	    .add(0, EV_PROCESS_EXIT, 500000, 30, 0, 0, 3);
	demo.run.wait_status = 3 << 8;
	EXPECT_EQ(written(write_text, demo.run),
	    "# threadline: \"demo\"\n"
	    "#  time (ms)  cpu thread event            details\n"
	    "       0.000    0 main   load\n"
	    "       0.100    0 main   create-begin     thread 1\n"
	    "       0.200    0 main   create-end       thread 1\n"
	    "       0.300    - 1      thread-start\n"
	    "       0.400    0 1      thread-return\n"
	    "       0.500    0 main   process-exit     status 3\n"
	    "# end at 0.500 ms: exit status 3\n");
}

TEST(Text, ColumnsStayPutInLongRuns)
{
	/* Past 100 s, and past a day, every row keeps the same columns. */
	for (uint64_t late : {150ull * 1000000000ull, 200000ull * 1000000000ull}) {
		SyntheticRun demo(1);
		demo.add(0, EV_LOAD, 0, 0).add(0, EV_PROCESS_EXIT, late, 10, 0, 0, 0);
		std::string text = written(write_text, demo.run);
		size_t first = text.find("\n", text.find("\n") + 1) + 1;
		size_t second = text.find("\n", first) + 1;
		size_t third = text.find("\n", second) + 1;
		std::string load = text.substr(first, second - first);
		std::string exit = text.substr(second, third - second);
		EXPECT_EQ(load.find(" main "), exit.find(" main ")) << text;
		EXPECT_EQ(load.find("load"), exit.find("process-exit")) << text;
	}
}

} /* namespace */
