/*
 * Checks the SVG, JSON and text views by rendering small made-up runs in memory and searching the
 * resulting strings for expected fragments. A test fills a SyntheticRun with events and printed
 * lines, written() builds a model from it and catches one view's output, and occurrences() or
 * find() inspects that. The number formatter is held apart from this, against the C library's own
 * output for the same pattern. The stripe colours are also tested without a run, by converting the
 * colour constants to CIELAB and measuring how far apart they look.
 */
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "synthetic_run.h"
#include "views/svg_colours.h"
#include "views/view_format.h"
#include "views/views.h"

namespace {

// Takes the view as a function pointer, so one helper serves write_svg, write_json and write_text
// alike. The memory stream grows its own buffer, so the output may be of any length.
std::string written(void (*view)(FILE *, const Model &), const Run &run)
{
	char *buffer = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&buffer, &size);
	view(out, build_model({run}, true));
	// buffer and size are only settled once the stream is flushed or closed, so the close must
	// come before the string is built. The buffer outlives the stream and is freed here.
	fclose(out);
	std::string text(buffer, size);
	free(buffer);
	return text;
}

// The search resumes one byte after the last match, not after its end, so overlapping matches
// count too: "aa" occurs twice in "aaa".
size_t occurrences(const std::string &text, const std::string &part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

/* The bytes a program may print reach each form intact, in its own escapes. */
/* vsnprintf's own bytes, to hold format to. */
std::string c_library(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string c_library(const char *pattern, ...)
{
	char *bytes = nullptr;
	va_list arguments;

	va_start(arguments, pattern);
	// vasprintf allocates as much as the result needs, so 1e300 under %f, with its more than 300
	// digits, is not cut.
	int length = vasprintf(&bytes, pattern, arguments);
	va_end(arguments);
	std::string text = length >= 0 ? std::string(bytes, (size_t)length) : "";
	free(bytes);
	return text;
}

TEST(Views, FormatMakesTheCLibrarysBytes)
{
	/* Ties of the exact binary value round to even; near-ties and the rest to the nearest. */
	const double values[] = {0, -0.0, 0.05, 0.125, 0.25, 0.375, 2.5, 3.5, 2.675, 1.005,
	    0.04999999, 0.95, 9.95, 99.95, 1e-9, -0.04, -2.5, -17.25, 123456.789, 4294967295.5,
	    1e15, 1e300, INFINITY, -INFINITY, NAN, 17190.25, 1200.0 / 7, 0.1 + 0.2};
	for (double value : values) {
		SCOPED_TRACE(value);
		EXPECT_EQ(format("%.0f|%.1f|%.2f|%.3f|%f", value, value, value, value, value),
		    c_library("%.0f|%.1f|%.2f|%.3f|%f", value, value, value, value, value));
		// Widths, left alignment, a forced sign, a width taken from the arguments (the 12 belongs
		// to the star) and %g.
		EXPECT_EQ(format("%8.2f|%-9.1f|%+.1f|%*.3f|%g", value, value, value, 12, value, value),
		    c_library("%8.2f|%-9.1f|%+.1f|%*.3f|%g", value, value, value, 12, value, value));
	}
	// A fixed seed makes the sequence repeatable, so a failing value turns up again on the next
	// run with the same C library.
	srand(7);
	for (int i = 0; i < 100000; i++) {
		// The exponent runs from -3 to 8, so the values spread from zero up to 100 million.
		double value = (double)rand() / RAND_MAX * std::pow(10.0, rand() % 12 - 3);
		// ASSERT rather than EXPECT, so that a broken formatter stops at its first wrong value
		// instead of reporting up to 100000 of them.
		ASSERT_EQ(format("%.1f %.2f", value, value), c_library("%.1f %.2f", value, value))
		    << value;
	}
	EXPECT_EQ(format("%d %5d %-4d| %llu %03llu %zu %lld %02x %04x %c %% %s %4s %-*s|",
	    -7, 42, 3, 18446744073709551615ull, 7ull, (size_t)12, -9ll, 10, 255, 'X', "µs",
	    "ab", 6, "cd"),
	    c_library("%d %5d %-4d| %llu %03llu %zu %lld %02x %04x %c %% %s %4s %-*s|",
	    -7, 42, 3, 18446744073709551615ull, 7ull, (size_t)12, -9ll, 10, 255, 'X', "µs",
	    "ab", 6, "cd"));
	// Far longer than the other results, to show that the length of the output is not bounded by a
	// small buffer.
	std::string longer(2000, 'y');
	EXPECT_EQ(format("<%s>", longer.c_str()), "<" + longer + ">");
}

TEST(Views, PrintedBytesInEachFormsEscapes)
{
	// The expected strings are fragments to be found in the whole output. The byte 0xb0 shows how
	// the forms differ: SVG and JSON carry it as the UTF-8 pair c2 b0, while the text view spells
	// out the four characters \xb0.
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
		// The closing tag and its line feed are seven bytes; finding them last shows that the
		// document was written to its end.
		EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
	}
}

TEST(Svg, ALongCommandLineTakesTwoLinesAndTheTitleKeepsEveryWord)
{
	SyntheticRun demo;
	demo.run.title = "markboard";
	for (int i = 0; i < 400; i++)
		demo.run.title += " list" + std::to_string(i);
	demo.add(0, EV_LOAD, 0, 0).add(0, EV_PROCESS_EXIT, 200, 100);
	std::string svg = written(write_svg, demo.run);

	size_t heading = svg.find("</title>");
	ASSERT_NE(heading, std::string::npos);
	// The character after the number matters: without it " list1" would also be found in "
	// list10". The last word must be followed directly by the tag that closes the title.
	for (int i = 0; i < 400; i++)
		ASSERT_NE(svg.find(" list" + std::to_string(i) + (i < 399 ? " " : "<")), std::string::npos)
		    << i;
	EXPECT_EQ(occurrences(svg.substr(0, heading), " list"), 400u) << "the whole command line";
	EXPECT_EQ(occurrences(svg, "<text x=\"12\" y=\"24.0\" font-size=\"16\""), 1u);
	// The second line starts with the first argument and no space before it, so the program's name
	// stays alone on the larger line above.
	EXPECT_EQ(occurrences(svg, "font-size=\"11\">list"), 1u) << "one line of arguments";
	// The three bytes are an ellipsis in UTF-8, here required to be the last thing in its text
	// element.
	EXPECT_EQ(occurrences(svg, "\xe2\x80\xa6</text>"), 1u) << "the second line is cut";
}

/* Thousands of states too short to see are drawn as a pixel's worth each. */
TEST(Svg, StatesTooShortToSeeAreGathered)
{
	SyntheticRun demo;
	demo.add(0, EV_LOAD, 0, 0);
	uint64_t cpu_time = 0;
	// 9999 steps of 100 ns, each with a trylock that fails with 16 (EBUSY) and a printed line. The
	// CPU time grows by 90 ns in one step and 10 ns in the next, so the thread alternates between
	// mostly running and mostly not.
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
	// One million ns over about a thousand pixels is 1000 ns a pixel, and with a line every 100 ns
	// a dot gathers ten.
	size_t first = svg.find("<title>main: 10 lines from ");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(svg.find("\nline 1", first), svg.find(" µs:\nline 1", first) + strlen(" µs:"));
	EXPECT_LT(svg.find("\nline 10", first), svg.find("</title>", first));
}

TEST(Text, EventsInTimeOrderWhateverTheirOrder)
{
	// The argument is the number of workers beside the main thread.
	SyntheticRun demo(1);
	demo.add(0, EV_LOAD, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 100000, 10, 1)
	    .add(1, EV_THREAD_START, 300000, 0, 0, 0, 0, -1)
	    .add(0, EV_CREATE_END, 200000, 20, 1)	/* took effect later, read the clock first */
	    .add(1, EV_THREAD_RETURN, 400000, 10)
	    .add(0, EV_PROCESS_EXIT, 500000, 30, 0, 0, 3);
	// A wait status keeps the exit code in its second byte, so 3 << 8 reads as a normal exit with
	// status 3, which the last line of the output reports.
	demo.run.wait_status = 3 << 8;
	// Compared as a whole, so column widths count as well. The create-end added after the thread's
	// start is printed before it, 200000 ns becomes 0.200 ms, and a CPU of -1 is shown as a dash.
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
		// Steps over the two heading lines; the next two rows are the load and the exit, whose
		// times differ by many digits.
		size_t first = text.find("\n", text.find("\n") + 1) + 1;
		size_t second = text.find("\n", first) + 1;
		size_t third = text.find("\n", second) + 1;
		std::string load = text.substr(first, second - first);
		std::string exit = text.substr(second, third - second);
		EXPECT_EQ(load.find(" main "), exit.find(" main ")) << text;
		EXPECT_EQ(load.find("load"), exit.find("process-exit")) << text;
	}
}

/* "#rrggbb" in CIELAB (D65), where a distance of about 2 is just seen. */
std::vector<double> lab_of(const char *hex)
{
	double linear[3];
	for (int i = 0; i < 3; i++) {
		// Skips the # and reads two hex digits a channel: "#ff8000" gives 255, 128 and 0, scaled
		// to 1, about 0.502 and 0.
		double c = std::strtol(std::string(hex + 1 + 2 * i, 2).c_str(), nullptr, 16) / 255.0;
		linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
	}
	// Each sum is divided by the white point's value, so that white comes out at about 1, 1, 1 and
	// hence at lightness 100 with no colour.
	double x = (0.4124 * linear[0] + 0.3576 * linear[1] + 0.1805 * linear[2]) / 0.95047;
	double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
	double z = (0.0193 * linear[0] + 0.1192 * linear[1] + 0.9505 * linear[2]) / 1.08883;
	// The straight piece replaces the cube root near zero, where the root is too steep; both give
	// about 0.207 where they meet.
	auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
	return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

/* CIEDE2000: the difference between two colours as the eye sees it; 2 is just seen. */
double distance(const char *first, const char *second)
{
	const double pi = std::acos(-1.0);
	auto radians = [&](double degrees) { return degrees * pi / 180; };
	std::vector<double> p = lab_of(first), q = lab_of(second);
	double c1 = std::hypot(p[1], p[2]), c2 = std::hypot(q[1], q[2]);
	double c_mean7 = std::pow((c1 + c2) / 2, 7);
	// Widens the a axis for greyish colours: g is 0.5 at no chroma and falls towards 0 once the
	// chroma is well above 25.
	double g = 0.5 * (1 - std::sqrt(c_mean7 / (c_mean7 + std::pow(25.0, 7))));
	double a1 = (1 + g) * p[1], a2 = (1 + g) * q[1];
	double c1p = std::hypot(a1, p[2]), c2p = std::hypot(a2, q[2]);
	// atan2 gives -180 to 180; adding 360 and taking the remainder brings it into 0 to 360, so -90
	// becomes 270.
	double h1 = std::fmod(std::atan2(p[2], a1) * 180 / pi + 360, 360);
	double h2 = std::fmod(std::atan2(q[2], a2) * 180 / pi + 360, 360);
	// Takes the shorter way round the hue circle: from 350 to 10 the plain difference is -340,
	// which becomes 20. Without chroma there is no hue to differ in.
	double dh = c1p * c2p == 0 ? 0 : h2 - h1 > 180 ? h2 - h1 - 360 :
	    h2 - h1 < -180 ? h2 - h1 + 360 : h2 - h1;
	double d_l = q[0] - p[0], d_c = c2p - c1p;
	double d_h = 2 * std::sqrt(c1p * c2p) * std::sin(radians(dh / 2));
	double l_mean = (p[0] + q[0]) / 2, c_mean = (c1p + c2p) / 2;
	// The mean must lie on that same shorter arc: 350 and 10 average to 0, not to 180.
	double h_mean = c1p * c2p == 0 ? h1 + h2 : std::fabs(h1 - h2) <= 180 ? (h1 + h2) / 2 :
	    h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
	double t = 1 - 0.17 * std::cos(radians(h_mean - 30)) + 0.24 * std::cos(radians(2 * h_mean)) +
	    0.32 * std::cos(radians(3 * h_mean + 6)) - 0.20 * std::cos(radians(4 * h_mean - 63));
	// Largest at hue 275, in the blues, and fading quickly on both sides; it drives the cross term
	// r_t below.
	double theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
	double c_mean_7 = std::pow(c_mean, 7);
	double r_c = 2 * std::sqrt(c_mean_7 / (c_mean_7 + std::pow(25.0, 7)));
	double s_l = 1 + 0.015 * std::pow(l_mean - 50, 2) / std::sqrt(20 + std::pow(l_mean - 50, 2));
	double s_c = 1 + 0.045 * c_mean, s_h = 1 + 0.015 * c_mean * t;
	double r_t = -std::sin(radians(2 * theta)) * r_c;
	return std::sqrt(std::pow(d_l / s_l, 2) + std::pow(d_c / s_c, 2) + std::pow(d_h / s_h, 2) +
	    r_t * (d_c / s_c) * (d_h / s_h));
}

/* No CPU's stripe can be taken for a state, a lock, a signal or another CPU. */
TEST(Svg, CpuStripesAreFarFromEveryOtherColour)
{
	std::vector<const char *> others = {holding_colour, life_colour, line_colour,
	    fatal_colour, edge_colour, lock_edge_colour, "#ffffff"};
	// Entries that do not start with # are left out, since lab_of can only read hex digits.
	for (int kind = 0; kind < ST_KIND_COUNT; kind++)
		if (state_colours[kind][0] == '#')
			others.push_back(state_colours[kind]);
	// The limit of 20 is ten times the difference that is just seen.
	for (size_t i = 0; i < cpu_colour_count; i++) {
		for (const char *other : others)
			EXPECT_GE(distance(cpu_colours[i], other), 20.0) << cpu_colours[i] << " " << other;
		// Starts past i, so each pair is measured once and no colour is held against itself, where
		// the distance would be 0.
		for (size_t j = i + 1; j < cpu_colour_count; j++)
			EXPECT_GE(distance(cpu_colours[i], cpu_colours[j]), 20.0)
			    << cpu_colours[i] << " " << cpu_colours[j];
	}
}

/* The axis reads in the unit that fits the run: never "5e+06". */
TEST(Svg, TheAxisIsInMicrosecondsMillisecondsOrSeconds)
{
	// The same moments in their units: 800000 ns is 800 µs, 5 s is still labelled as 5000 ms, and
	// 50 s is labelled in seconds. The angle brackets make the tick's number match whole.
	struct {
		uint64_t end;	/* ns */
		const char *unit, *last_tick;
	} cases[] = {
		{800000, "(\xc2\xb5s)", ">800<"},
		{5000000000ull, "(ms)", ">5000<"},
		{50000000000ull, "(s)", ">50<"},
	};
	for (auto &c : cases) {
		SyntheticRun demo;
		demo.add(0, EV_LOAD, 0, 0).add(0, EV_PROCESS_EXIT, c.end, 100);
		std::string svg = written(write_svg, demo.run);
		EXPECT_NE(svg.find(std::string("time since start ") + c.unit), std::string::npos)
		    << c.end;
		EXPECT_NE(svg.find(c.last_tick), std::string::npos) << c.end;
		EXPECT_EQ(svg.find("e+"), std::string::npos) << c.end;
	}
}

/* Arrows for every order up to about a hundred lanes; past that, on hover only. */
TEST(Svg, OrdersAreDrawnUpToAHundredLanesAndOnHoverPastThat)
{
	// With the main thread these are 101 and 121 lanes, one run on each side of the change.
	for (int workers : {100, 120}) {
		SyntheticRun demo(workers);
		uint64_t t = 0;
		demo.add(0, EV_LOAD, t, 0);
		// Each worker starts and returns inside its own creation, and the next creation begins 10
		// ns after the last one ended, so the lifetimes never overlap.
		for (int worker = 1; worker <= workers; worker++, t += 40)
			demo.add(0, EV_CREATE_BEGIN, t + 10, t / 2, (uint64_t)worker)
			    .add(worker, EV_THREAD_START, t + 20, 1)
			    .add(worker, EV_THREAD_RETURN, t + 30, 2)
			    .add(0, EV_CREATE_END, t + 40, t / 2 + 5, (uint64_t)worker);
		demo.add(0, EV_PROCESS_EXIT, t + 10, t / 2);
		std::string svg = written(write_svg, demo.run);
		size_t arrows = occurrences(svg, "marker-end=\"url(#arrow-fixed)\"><title>main created");
		EXPECT_EQ(arrows, (size_t)workers) << workers;
		// 110 merely tells the two cases apart; it is not the view's own limit.
		bool hover = workers > 110;
		EXPECT_EQ(occurrences(svg, "<line class=\"o o0 o"), hover ? (size_t)workers : 0u);
		// Lane 7 stands as a sample. The ~ selector reaches only later siblings, so the rule works
		// only if the lines of class o7 follow the group of class l7 under the same parent.
		EXPECT_EQ(occurrences(svg, ".l7:hover~.o7{display:inline}"), hover ? 1u : 0u);
		EXPECT_EQ(occurrences(svg, "<g class=\"l7\">"), hover ? 1u : 0u);
	}
}

} /* namespace */
