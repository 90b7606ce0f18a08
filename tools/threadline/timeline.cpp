/*
 * Turns the text trace of a run into a Timeline, with one lane per thread, and shows it as a few
 * summary lines and an SVG picture. read_timeline parses the lines into events, sorts them by time
 * and replays them into lanes; summarize then reduces the finished Timeline to counts and totals.
 * write_summary and write_svg format those results, so they come last. Lane 0 is main and worker n
 * is lane n + 1, a shift that the replay, the lane names and the creation-line check all share.
 * Times stay in nanoseconds until micro converts them for display.
 */
#include "timeline.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <utility>

namespace {

// One trace line before it is interpreted. rest stays unsplit because a "line" event carries
// printed text, whose spaces must survive; the replay splits it for the other kinds.
struct Event {
	uint64_t time;
	long lane;
	std::string kind;
	std::string rest;	/* the fields after the kind */
};

// Runs of spaces yield no empty fields: "3  0" gives "3" and "0", and an empty string gives no
// fields.
std::vector<std::string> split_fields(const std::string &rest)
{
	std::vector<std::string> fields;
	size_t at = 0;

	while (at < rest.size()) {
		size_t space = rest.find(' ', at);
		if (space == std::string::npos)
			space = rest.size();
		if (space > at)
			fields.push_back(rest.substr(at, space - at));
		at = space + 1;
	}
	return fields;
}

// A missing field reads as 0, as does one that is not a number, so callers need no length check.
// It also means that an absent result field counts as success.
long long field_number(const std::vector<std::string> &fields, size_t i, int base = 10)
{
	return i < fields.size() ? strtoll(fields[i].c_str(), nullptr, base) : 0;
}

double micro(uint64_t nanoseconds)
{
	return nanoseconds / 1000.0;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check each
// pattern against its arguments.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

// The result is cut at 511 bytes. Callers pass numbers and short lane names; run titles and
// printed lines, which have no length limit, go through std::string and fprintf instead.
std::string format(const char *pattern, ...)
{
	char buffer[512];
	va_list ap;

	va_start(ap, pattern);
	vsnprintf(buffer, sizeof buffer, pattern, ap);
	va_end(ap);
	return buffer;
}

// Gives a worker the number its creation events use, so lane 4 is "thread 3". A lane with another
// role has no such number and shows its raw id after a question mark.
std::string lane_name(const Lane &lane)
{
	if (lane.id == 0)
		return "main";
	if (lane.role == "worker")
		return format("thread %ld", lane.id - 1);
	return format("thread ? (%ld)", lane.id);
}

} /* namespace */

// Undoes the trace's escapes: \n, \t and \x with two hex digits, as \x1b for byte 0x1b. Any other
// escaped character stands for itself, which covers the doubled backslash. A backslash that ends
// the string is kept.
std::string unescape(const std::string &escaped)
{
	std::string bytes;

	for (size_t i = 0; i < escaped.size(); i++) {
		char c = escaped[i];
		// Also guards the ++i below: past this test there is at least one more character.
		if (c != '\\' || i + 1 == escaped.size()) {
			bytes += c;
			continue;
		}
		char next = escaped[++i];
		if (next == 'n')
			bytes += '\n';
		else if (next == 't')
			bytes += '\t';
		else if (next == 'x' && i + 2 < escaped.size()) {
			bytes += (char)strtol(escaped.substr(i + 1, 2).c_str(), nullptr, 16);
			i += 2;
		} else
			bytes += next;
	}
	return bytes;
}

// Takes the sequence length from the lead byte, then wants that many bytes of the form 10xxxxxx.
// 0xc0 and 0xc1 are refused as leads because they could only begin overlong forms, and 0xf5
// upwards because they would pass U+10FFFF.
static bool valid_utf8(const std::string &bytes)
{
	size_t i = 0;

	while (i < bytes.size()) {
		unsigned char c = (unsigned char)bytes[i];
		size_t more;
		if (c < 0x80)
			more = 0;
		else if (c >= 0xc2 && c < 0xe0)
			more = 1;
		else if (c >= 0xe0 && c < 0xf0)
			more = 2;
		else if (c >= 0xf0 && c < 0xf5)
			more = 3;
		else
			return false;
		for (size_t k = 1; k <= more; k++)
			if (i + k >= bytes.size() || ((unsigned char)bytes[i + k] & 0xc0) != 0x80)
				return false;
		i += more + 1;
	}
	return true;
}

// Makes any bytes a program printed fit for an XML document declared as UTF-8. The encoding is
// judged once for the whole string: if it is not valid UTF-8, each byte from 0x80 up is taken as
// Latin-1.
std::string xml_text(const std::string &bytes)
{
	bool utf8 = valid_utf8(bytes);
	std::string out;

	for (unsigned char c : bytes) {
		// The continue statements belong to the for loop, so a replaced character never reaches
		// the code below the switch.
		switch (c) {
		case '&': out += "&amp;"; continue;
		case '<': out += "&lt;"; continue;
		case '>': out += "&gt;"; continue;
		case '"': out += "&quot;"; continue;
		case '\'': out += "&apos;"; continue;
		default: break;
		}
		if (c < 0x20 && c != '\t' && c != '\n') {
			/* U+2400 + c: the picture of the control character */
			out += (char)0xe2;
			// XML 1.0 forbids most control characters even when escaped, hence the substitute.
			// Escape, 0x1b, becomes e2 90 9b, which is U+241B.
			out += (char)0x90;
			out += (char)(0x80 + c);
		} else if (c >= 0x80 && !utf8) {
			// Two-byte UTF-8 for a Latin-1 byte: 0xb0 gives 0xc0 | 2 = 0xc2 and then 0x80 | 0x30 =
			// 0xb0.
			out += (char)(0xc0 | (c >> 6));
			out += (char)(0x80 | (c & 0x3f));
		} else
			out += (char)c;
	}
	return out;
}

// Works in three passes: parse the lines, sort the events, replay them over a map of lanes.
// Results are added to timeline, so the caller passes a fresh one. On false, error holds the
// reason and timeline may be partly filled.
bool read_timeline(FILE *trace, Timeline &timeline, std::string &error)
{
	std::map<long, Lane> lanes;
	std::vector<Event> events;
	char *raw = nullptr;
	size_t capacity = 0;
	ssize_t length;
	bool header = false;

	// getline reuses and grows raw, so each way out of the loop has to free it.
	while ((length = getline(&raw, &capacity, trace)) > 0) {
		std::string line(raw, (size_t)length);
		if (!line.empty() && line.back() == '\n')
			line.pop_back();
		if (!header) {
			if (line != "threadline 1") {
				free(raw);
				error = "not a threadline trace";
				return false;
			}
			header = true;
			continue;
		}
		if (line.compare(0, 8, "dropped ") == 0) {
			timeline.dropped = atol(line.c_str() + 8);
			continue;
		}
		// The fields are lane id, creator and role. The id is used as it stands here, while create
		// events carry a worker number that needs the + 1.
		if (line.compare(0, 7, "thread ") == 0) {
			std::vector<std::string> fields = split_fields(line.substr(7));
			Lane &lane = lanes[(long)field_number(fields, 0)];
			lane.id = (long)field_number(fields, 0);
			lane.creator = (long)field_number(fields, 1);
			lane.role = fields.size() > 2 ? fields[2] : "other";
			continue;
		}
		char kind[32];
		unsigned long long time;
		long lane;
		int used = 0;
		if (sscanf(line.c_str(), "%llu %ld %31s%n", &time, &lane, kind, &used) < 3) {
			free(raw);
			error = "unreadable trace line: " + line;
			return false;
		}
		Event event;
		event.time = time;
		event.lane = lane;
		event.kind = kind;
		if ((size_t)used < line.size())
			event.rest = line.substr((size_t)used + 1);
		events.push_back(std::move(event));
	}
	free(raw);
	if (!header) {
		error = "the trace is empty";
		return false;
	}

	/* Records of one thread are in its own order; keep it for equal times. */
	std::stable_sort(events.begin(), events.end(),
	    [](const Event &a, const Event &b) { return a.time < b.time; });

	// Maps a thread handle to its lane, from a successful create-end until the join that ends it;
	// join events name only the handle.
	std::map<uint64_t, long> lane_of_handle;
	std::map<uint64_t, int> mutex_number;
	// Time of the latest "lock" request by lane and mutex address, looked up when the matching
	// "locked" arrives.
	std::map<std::pair<long, uint64_t>, uint64_t> requested;
	std::map<long, uint64_t> entered;	/* pthread_create or _join by lane */
	std::vector<long> failed;

	for (const Event &event : events) {
		// A std::map keeps references valid while other elements are inserted, so lane survives
		// the lookups of other lanes below.
		Lane &lane = lanes[event.lane];
		lane.id = event.lane;
		timeline.end_time = std::max(timeline.end_time, event.time);
		if (event.kind == "line") {
			size_t space = event.rest.find(' ');
			PrintedLine printed;
			printed.time = event.time;
			// The number before the first space is the line's place in the overall print order,
			// which summarize compares across threads; strtoull stops at that space.
			printed.sequence = strtoull(event.rest.c_str(), nullptr, 10);
			if (space != std::string::npos)
				printed.text = unescape(event.rest.substr(space + 1));
			lane.lines.push_back(std::move(printed));
			continue;
		}
		std::vector<std::string> fields = split_fields(event.rest);
		if (event.kind == "create-begin") {
			// A creation of worker 2 opens lane 3. This is done at create-begin because the new
			// thread may record its start before its creator records create-end.
			long target = (long)field_number(fields, 0) + 1;
			Lane &created = lanes[target];
			created.id = target;
			created.created = true;
			created.created_at = event.time;
			created.creator = event.lane;
			// One slot per lane serves both creating and joining, since a thread is inside only
			// one of these calls at a time.
			entered[event.lane] = event.time;
		} else if (event.kind == "create-end") {
			// Fields are worker number, result and, on success, the handle in hexadecimal.
			long target = (long)field_number(fields, 0) + 1;
			Interval call;
			call.begin = entered[event.lane];
			call.end = event.time;
			lane.creating.push_back(call);
			if (field_number(fields, 1) == 0)
				lane_of_handle[strtoull(fields.size() > 2 ? fields[2].c_str() : "0",
				    nullptr, 16)] = target;
			else {
				timeline.failed_creations++;
				// Only noted here; whether the lane goes is decided after the replay, once it is
				// known if it ever started.
				failed.push_back(target);
			}
		} else if (event.kind == "start") {
			lane.started = true;
			lane.started_at = event.time;
		} else if (event.kind == "return" || event.kind == "exit") {
			lane.ended = true;
			lane.ended_at = event.time;
			lane.ended_by_exit = event.kind == "exit";
		} else if (event.kind == "lock" || event.kind == "locked" ||
		    event.kind == "trylock" || event.kind == "unlock") {
			uint64_t address = strtoull(fields.empty() ? "0" : fields[0].c_str(), nullptr, 16);
			// Fields are address, own flag and result. A mutex gets its number at the first record
			// whose flag is set; later records for that address then count whatever their flag
			// says.
			bool own = field_number(fields, 1) != 0;
			bool success = field_number(fields, 2) == 0;
			if (own && mutex_number.count(address) == 0)
				mutex_number[address] = (int)mutex_number.size() + 1;
			if (mutex_number.count(address) == 0)
				continue;	/* a library's own mutex */
			std::pair<long, uint64_t> key(event.lane, address);
			if (event.kind == "lock") {
				requested[key] = event.time;
			} else if ((event.kind == "locked" || event.kind == "trylock") && success) {
				LockSpan span;
				span.mutex = mutex_number[address];
				// Only a "locked" event can have waited. A successful trylock gets requested equal
				// to acquired, which is a wait of zero.
				span.requested = event.kind == "locked" && requested.count(key) ?
				    requested[key] : event.time;
				span.acquired = event.time;
				lane.locks.push_back(span);
			} else if (event.kind == "unlock") {
				// Searches from the newest hold back, so with nested holds of one mutex the
				// innermost is closed first. An unlock with no open hold in this lane changes
				// nothing.
				for (auto held = lane.locks.rbegin(); held != lane.locks.rend(); ++held)
					if (held->mutex == mutex_number[address] && !held->released_seen) {
						held->released = event.time;
						held->released_seen = true;
						break;
					}
			}
		} else if (event.kind == "join-begin") {
			entered[event.lane] = event.time;
			auto target = lane_of_handle.find(strtoull(
			    fields.empty() ? "0" : fields[0].c_str(), nullptr, 16));
			if (target != lane_of_handle.end())
				lanes[target->second].join_begin = event.time;
		} else if (event.kind == "join-end") {
			Interval call;
			call.begin = entered[event.lane];
			call.end = event.time;
			lane.joining.push_back(call);
			auto target = lane_of_handle.find(strtoull(
			    fields.empty() ? "0" : fields[0].c_str(), nullptr, 16));
			// A failed join leaves the handle in place, so a later join can still find the lane.
			if (target != lane_of_handle.end() && field_number(fields, 1) == 0) {
				lanes[target->second].joined = true;
				lanes[target->second].joined_at = event.time;
				lane_of_handle.erase(target);	/* a handle may be reused */
			}
		}
	}
	// Drops the lanes that create-begin opened for threads that never came to be. One that did
	// start is kept.
	for (long id : failed)
		if (!lanes[id].started)
			lanes.erase(id);
	// Must precede lanes[0] below, which would otherwise create the missing main lane.
	if (lanes.count(0) == 0) {
		error = "the trace has no main thread";
		return false;
	}
	lanes[0].role = "main";
	for (auto &entry : lanes) {
		Lane &lane = entry.second;
		if (lane.role.empty())
			lane.role = lane.id == 0 ? "main" : "worker";
		/* A hold not released before the thread ended lasts to its end. */
		for (LockSpan &span : lane.locks)
			if (!span.released_seen)
				span.released = lane.ended ? lane.ended_at : timeline.end_time;
		// The map hands out lanes in ascending id, which fixes their order in the picture. The
		// lane is moved from, so nothing may read lanes after this.
		timeline.lanes.push_back(std::move(lane));
	}
	timeline.mutexes = (int)mutex_number.size();
	return true;
}

// Reads the Timeline without changing it. Durations are added up across threads, so two workers
// alive together for 10 and 20 us count as 30 us of work.
Summary summarize(const Timeline &timeline)
{
	static const std::regex creation_line(
	    "thread ([0-9]+) created|Creazione del thread n\xb0 ([0-9]+)");
	Summary summary;
	std::vector<std::pair<uint64_t, int>> changes;	/* +1 start, -1 end */
	std::vector<std::pair<uint64_t, int>> holds;

	summary.threads = (int)timeline.lanes.size();
	summary.mutexes = timeline.mutexes;
	for (const Lane &lane : timeline.lanes) {
		for (const Interval &call : lane.creating)
			summary.creating += call.end - call.begin;
		for (const Interval &call : lane.joining)
			summary.joining += call.end - call.begin;
		if (lane.id == 0) {
			// Main counts as alive from time 0, whether or not it has a start event.
			changes.push_back({0, +1});
			changes.push_back({lane.ended ? lane.ended_at : timeline.end_time, -1});
		} else if (lane.started) {
			uint64_t end = lane.ended ? lane.ended_at : timeline.end_time;
			summary.workers++;
			summary.working += end - lane.started_at;
			changes.push_back({lane.started_at, +1});
			changes.push_back({end, -1});
		}
		for (const LockSpan &span : lane.locks) {
			summary.acquisitions++;
			summary.waiting += span.acquired - span.requested;
			summary.holding += span.released - span.acquired;
			holds.push_back({span.acquired, +1});
			holds.push_back({span.released, -1});
		}
	}
	/* At equal times an end goes first: a thread that ends as another starts. */
	auto sweep = [](std::vector<std::pair<uint64_t, int>> &steps) {
		// Pairs sort by time, then by step, so -1 comes before +1. A thread living 10 to 20 and
		// another 20 to 30, beside main, give a peak of 2, not 3.
		int now = 0, most = 0;
		std::sort(steps.begin(), steps.end());
		for (auto &step : steps) {
			now += step.second;
			most = std::max(most, now);
		}
		return most;
	};
	summary.most_alive = sweep(changes);
	// With a single mutex every hold is of that one, so the collected steps can be swept as they
	// are.
	summary.most_holders = timeline.mutexes == 1 ? sweep(holds) : 0;
	if (timeline.mutexes > 1) {
		// Each mutex is swept on its own; together, holders of different mutexes would be added
		// up. The result is the highest peak found for any one.
		for (int mutex = 1; mutex <= timeline.mutexes; mutex++) {
			std::vector<std::pair<uint64_t, int>> one;
			for (const Lane &lane : timeline.lanes)
				for (const LockSpan &span : lane.locks)
					if (span.mutex == mutex) {
						one.push_back({span.acquired, +1});
						one.push_back({span.released, -1});
					}
			summary.most_holders = std::max(summary.most_holders, sweep(one));
		}
	}

	/* Lines such as "thread 7 created", and the workers that spoke first. */
	std::map<long, uint64_t> creation_sequence;
	for (const Lane &lane : timeline.lanes)
		for (const PrintedLine &line : lane.lines) {
			std::smatch match;
			if (!std::regex_search(line.text, match, creation_line))
				continue;
			// Just one of the two alternatives matched, and its group holds the number. "thread 7
			// created" is stored under lane 8; if the line occurs again, the first one met is
			// kept.
			long worker = atol((match[1].matched ? match[1] : match[2]).str().c_str());
			if (creation_sequence.count(worker + 1) == 0)
				creation_sequence[worker + 1] = line.sequence;
		}
	summary.creation_lines = (int)creation_sequence.size();
	for (const Lane &lane : timeline.lanes) {
		auto creation = creation_sequence.find(lane.id);
		if (lane.id == 0 || creation == creation_sequence.end() || lane.lines.empty())
			continue;
		// Events were replayed in time order, so front is the worker's earliest line. A first line
		// with sequence 4 against a creation line with sequence 6 counts as printed before it.
		if (lane.lines.front().sequence < creation->second)
			summary.printed_before_creation++;
	}
	return summary;
}

// The creation-line and mutex parts appear only when the run had any.
void write_summary(FILE *out, const Summary &summary)
{
	if (summary.workers == 0)
		fprintf(out, "threadline: 1 thread (main only)\n");
	else
		fprintf(out, "threadline: %d threads (main and %d worker%s), at most %d alive at once\n",
		    summary.threads, summary.workers, summary.workers == 1 ? "" : "s",
		    summary.most_alive);
	fprintf(out, "threadline: creating %.1f us, working %.1f us (all workers' lifetimes added up), joining %.1f us\n",
	    micro(summary.creating), micro(summary.working), micro(summary.joining));
	if (summary.creation_lines > 0)
		fprintf(out, "threadline: %d of %d workers printed before their own creation line\n",
		    summary.printed_before_creation, summary.creation_lines);
	if (summary.mutexes > 0)
		fprintf(out, "threadline: %d mutex%s, %d acquisition%s, waited %.1f us, held %.1f us, at most %d holder%s at once\n",
		    summary.mutexes, summary.mutexes == 1 ? "" : "es",
		    summary.acquisitions, summary.acquisitions == 1 ? "" : "s",
		    micro(summary.waiting), micro(summary.holding),
		    summary.most_holders, summary.most_holders == 1 ? "" : "s");
}

namespace {

// The legend and the bars both take their colours from these constants, so they cannot drift
// apart.
const char *const running_colour = "#4a90d9";
const char *const creating_colour = "#2e9e5b";
const char *const joining_colour = "#8e44ad";
const char *const waiting_colour = "#f5a623";
const char *const holding_colour = "#d0021b";
const char *const life_colour = "#7f8c8d";
const char *const line_colour = "#111111";

// Maps run time to the horizontal axis. With left 120, right 1160 and end_time 2000, time 500
// lands at 120 + 1040 / 4 = 380. An end_time of 0 puts everything at left instead of dividing by
// zero.
struct Canvas {
	FILE *out;
	double left, right;	/* x of time 0 and of the end */
	uint64_t end_time;

	double x(uint64_t time) const
	{
		return left + (right - left) * (end_time ? (double)time / end_time : 0.0);
	}
};

/* A bar; calls that follow each other closely stay apart by a thin edge. */
void rect(const Canvas &canvas, uint64_t begin, uint64_t end, double top,
    double height, const char *colour, const std::string &title, bool edged = false)
{
	double x = canvas.x(begin);
	// The minimum width keeps very short intervals visible and their tooltips reachable.
	double width = std::max(canvas.x(end) - x, 1.5);

	fprintf(canvas.out, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"%s>"
	    "<title>%s</title></rect>\n", x, top, width, height, colour,
	    edged ? " stroke=\"#ffffff\" stroke-width=\"0.6\"" : "", xml_text(title).c_str());
}

/* A round step for about eight ticks over the given span. */
double tick_step(double span)
{
	double raw = span / 8, power, step;

	if (raw <= 0)
		return 1;
	// Finds the power of ten at or below raw, then the first of 1, 2, 5 or 10 times it that
	// reaches raw. A span of 300 gives raw 37.5, power 10 and step 50.
	power = std::pow(10.0, std::floor(std::log10(raw)));
	step = power;
	for (double factor : {1.0, 2.0, 5.0, 10.0})
		if (power * factor >= raw) {
			step = power * factor;
			break;
		}
	return step;
}

void axis(const Canvas &canvas, double y, double grid_top, double grid_bottom)
{
	double span = micro(canvas.end_time);
	double step = tick_step(span);

	// The small allowance absorbs rounding from the repeated additions, so a tick that falls on
	// the very end is still drawn. Ticks are in microseconds, hence the 1000 on the way back to
	// canvas time.
	for (double tick = 0; tick <= span + step * 1e-9; tick += step) {
		double x = canvas.x((uint64_t)std::llround(tick * 1000));
		fprintf(canvas.out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
		    "stroke=\"#dddddd\" stroke-width=\"1\"/>\n", x, grid_top, x, grid_bottom);
		fprintf(canvas.out, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"11\" "
		    "text-anchor=\"middle\" fill=\"#333333\">%g</text>\n", x, y, tick);
	}
}

} /* namespace */

// Draws from top to bottom: title, legend, upper axis, lanes. SVG paints later elements over
// earlier ones, so the order of the calls decides what stays visible.
void write_svg(FILE *out, const Timeline &timeline, const Summary &summary,
    const std::string &title)
{
	const double width = 1200, left = 120, right = width - 40;
	const size_t count = timeline.lanes.size();
	// Rows shrink as lanes multiply, and the page height follows: 5 lanes give 112 + 5 * 26 + 46 =
	// 288, 40 lanes give 112 + 40 * 12 + 46 = 638.
	const double lane_height = count > 30 ? 12 : count > 10 ? 18 : 26;
	const double lanes_top = 112;
	const double lanes_bottom = lanes_top + lane_height * count;
	const double height = lanes_bottom + 46;
	Canvas canvas{out, left, right, timeline.end_time};
	std::string subtitle = format("%d thread%s, at most %d alive at once; creating %.1f µs, "
	    "working %.1f µs, joining %.1f µs", summary.threads, summary.threads == 1 ? "" : "s",
	    summary.most_alive, micro(summary.creating), micro(summary.working),
	    micro(summary.joining));

	if (summary.creation_lines > 0)
		subtitle += format("; %d of %d workers printed before their creation line",
		    summary.printed_before_creation, summary.creation_lines);
	fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
	fprintf(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
	    "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n",
	    width, height, width, height);
	fprintf(out, "<title>threadline: %s</title>\n", xml_text(title).c_str());
	fprintf(out, "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
	    width, height);
	fprintf(out, "<text x=\"12\" y=\"24\" font-size=\"16\" font-weight=\"bold\">%s</text>\n",
	    xml_text(title).c_str());
	fprintf(out, "<text x=\"12\" y=\"44\" font-size=\"12\" fill=\"#333333\">%s</text>\n",
	    xml_text(subtitle).c_str());

	/* Legend. */
	struct Key {
		const char *colour;
		const char *text;
		bool line;
	} keys[] = {
		{running_colour, "running", false},
		{creating_colour, "in pthread_create", false},
		{joining_colour, "in pthread_join", false},
		{waiting_colour, "waiting for a mutex", false},
		{holding_colour, "holding a mutex", false},
		{life_colour, "created \xe2\x86\x92 joined", true},
		{line_colour, "printed a line (hover for its text)", true},
	};
	double x = 12;
	for (const Key &key : keys) {
		// Compares pointers, not text; it works because the table holds the very pointer stored in
		// life_colour.
		if (key.line && key.colour == life_colour)
			fprintf(out, "<line x1=\"%.1f\" y1=\"64\" x2=\"%.1f\" y2=\"64\" stroke=\"%s\" "
			    "stroke-width=\"2\"/>\n", x, x + 14, key.colour);
		else if (key.line)
			fprintf(out, "<circle cx=\"%.1f\" cy=\"64\" r=\"3\" fill=\"%s\"/>\n",
			    x + 7, key.colour);
		else
			fprintf(out, "<rect x=\"%.1f\" y=\"58\" width=\"14\" height=\"12\" fill=\"%s\"/>\n",
			    x, key.colour);
		fprintf(out, "<text x=\"%.1f\" y=\"68\" font-size=\"12\">%s</text>\n",
		    x + 19, key.text);
		// Text width is estimated at 7.2 per character, as SVG gives no measure here. "running"
		// advances x by 19 + 50.4 + 16 = 85.4.
		x += 19 + 7.2 * strlen(key.text) + 16;
	}

	fprintf(out, "<text x=\"%.1f\" y=\"90\" font-size=\"11\" text-anchor=\"end\" "
	    "fill=\"#333333\">time since start (µs)</text>\n", right);
	axis(canvas, 104, lanes_top - 6, lanes_bottom);
	// Equal grid bounds make the grid lines zero-length, so this second axis adds just the labels
	// under the lanes.
	axis(canvas, lanes_bottom + 16, lanes_bottom, lanes_bottom);
	fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\" "
	    "fill=\"#333333\">µs</text>\n", right, lanes_bottom + 32);

	for (size_t i = 0; i < count; i++) {
		const Lane &lane = timeline.lanes[i];
		double top = lanes_top + lane_height * i;
		double middle = top + lane_height / 2;
		double bar = lane_height * 0.7;
		double bar_top = middle - bar / 2;
		uint64_t end = lane.ended ? lane.ended_at : timeline.end_time;
		std::string name = lane_name(lane);

		if (i % 2 == 1)
			fprintf(out, "<rect x=\"0\" y=\"%.2f\" width=\"%.0f\" height=\"%.2f\" "
			    "fill=\"#f3f5f7\"/>\n", top, width, lane_height);
		fprintf(out, "<text x=\"%.1f\" y=\"%.2f\" font-size=\"%.0f\" text-anchor=\"end\">%s</text>\n",
		    left - 8, middle + lane_height * 0.3, std::min(12.0, lane_height * 0.8),
		    xml_text(name).c_str());

		// The thin life line goes down first and the running bar covers its middle; what shows on
		// either side is the delay before the start and the time between end and join. Without a
		// join it is dashed and runs to the end of the trace.
		if (lane.id != 0 && lane.created) {
			uint64_t gone = lane.joined ? lane.joined_at : timeline.end_time;
			std::string life = format("%s: created at %.1f µs", name.c_str(),
			    micro(lane.created_at));
			life += lane.joined ? format(", joined at %.1f µs", micro(lane.joined_at)) :
			    std::string(", never joined");
			fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
			    "stroke-width=\"1.5\"%s><title>%s</title></line>\n",
			    canvas.x(lane.created_at), middle, std::max(canvas.x(gone),
			    canvas.x(lane.created_at) + 1.5), middle, life_colour,
			    lane.joined ? "" : " stroke-dasharray=\"3,2\"", xml_text(life).c_str());
			/* Ticks where the thread was created and where it was joined. */
			fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
			    "stroke-width=\"1.5\"/>\n", canvas.x(lane.created_at), top + 1,
			    canvas.x(lane.created_at), top + lane_height - 1, life_colour);
			if (lane.joined)
				fprintf(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" "
				    "stroke=\"%s\" stroke-width=\"1.5\"/>\n", canvas.x(gone), top + 1,
				    canvas.x(gone), top + lane_height - 1, life_colour);
		}
		if (lane.id == 0 || lane.started) {
			uint64_t begin = lane.id == 0 ? 0 : lane.started_at;
			std::string running = format("%s: running from %.1f to %.1f µs (%.1f µs)%s",
			    name.c_str(), micro(begin), micro(end), micro(end - begin),
			    lane.ended_by_exit ? ", ended by pthread_exit" :
			    lane.ended ? "" : ", still running at exit");
			rect(canvas, begin, end, bar_top, bar, running_colour, running);
		}
		// Calls and lock spans lie inside the thread's lifetime, so they are painted over the
		// running bar at the same height.
		for (const Interval &call : lane.creating)
			rect(canvas, call.begin, call.end, bar_top, bar, creating_colour,
			    format("in pthread_create for %.1f µs", micro(call.end - call.begin)), true);
		for (const Interval &call : lane.joining)
			rect(canvas, call.begin, call.end, bar_top, bar, joining_colour,
			    format("in pthread_join for %.1f µs", micro(call.end - call.begin)), true);
		for (const LockSpan &span : lane.locks) {
			rect(canvas, span.requested, span.acquired, bar_top, bar, waiting_colour,
			    format("waited %.1f µs for mutex %d", micro(span.acquired - span.requested),
			    span.mutex));
			rect(canvas, span.acquired, span.released, bar_top, bar, holding_colour,
			    format("held mutex %d for %.1f µs", span.mutex,
			    micro(span.released - span.acquired)));
		}
		for (const PrintedLine &line : lane.lines) {
			// The final line feed is dropped from the tooltip, and its absence is pointed out,
			// since such output can run into the next line.
			std::string text = line.text;
			if (!text.empty() && text.back() == '\n')
				text.pop_back();
			else
				text += " (no line feed)";
			fprintf(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\" "
			    "stroke=\"#ffffff\" stroke-width=\"0.6\"><title>%s (%s, %.1f µs)</title></circle>\n",
			    canvas.x(line.time), middle, std::min(3.5, lane_height * 0.25),
			    line_colour, xml_text(text).c_str(), xml_text(name).c_str(),
			    micro(line.time));
		}
	}
	fprintf(out, "</svg>\n");
}
