/*
 * The saved form of runs (saved_run.h), built as JSON values with
 * nlohmann/json; only the framing that puts one event on a line is
 * written here.
 */
#include "reader/saved_run.h"

#include <climits>
#include <limits>

#include <nlohmann/json.hpp>

using nlohmann::json;
using nlohmann::ordered_json;

// Converts runs to JSON text and back, refusing text that breaks the form. For writing, run_value
// gives a run's head and event_value one event, and write_saved_runs puts the frame around them.
// For reading, read_saved_runs parses the whole text and passes each run to read_run, which takes
// the head, then the threads, then the events, whose thread numbers are checked against the list
// just read. The field functions check type and range and throw a Refusal, which read_saved_runs
// alone catches and turns into its error text. Texts of bytes pass through this function on the
// way out and as_bytes on the way in.
std::string bytes_as_characters(const std::string &bytes)
{
	std::string text;

	for (unsigned char c : bytes) {
		if (c < 0x80) {
			text += (char)c;
		} else {
			// A byte from 0x80 up becomes two: 0xe9 gives 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
			text += (char)(0xc0 | (c >> 6));
			text += (char)(0x80 | (c & 0x3f));
		}
	}
	return text;
}

namespace {

// Written by write_saved_runs and compared by read_saved_runs: if it changes, files saved before
// are refused.
const char *const format_name = "threadline saved run";

/* The reverse; false if a character is past U+00FF. */
bool as_bytes(const std::string &text, std::string &bytes)
{
	bytes.clear();
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char c = (unsigned char)text[i];
		if (c < 0x80) {
			bytes += (char)c;
		} else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size()) {
			// The lead byte's low two bits are the top two of the result: 0xc3 0xa9 gives 0xc0 |
			// 0x29, which is 0xe9. Characters up to U+00FF have no lead byte but 0xc2 and 0xc3, so
			// another one means a character that stands for no byte.
			bytes += (char)(((c & 0x03) << 6) | ((unsigned char)text[++i] & 0x3f));
		} else {
			return false;
		}
	}
	return true;
}

/* Fields in the order a reader looks for them. */
ordered_json event_value(const Event &event)
{
	// The kind is saved as its word, which kind_field looks up again through the same event_name.
	ordered_json value = {
		{"order", event.order}, {"time", event.time}, {"cpu_time", event.cpu_time},
		{"thread", event.thread}, {"cpu", event.cpu},
		{"kind", event_name((EventKind)event.kind)},
		{"object", event.object}, {"other", event.other}, {"result", event.result},
	};
	// An empty text is left out; read_events takes a missing one as empty.
	if (!event.text.empty())
		value["text"] = bytes_as_characters(event.text);
	return value;
}

ordered_json run_value(const Run &run)
{
	ordered_json threads = ordered_json::array();
	for (const ThreadInfo &thread : run.threads) {
		ordered_json value = {{"thread", thread.thread}, {"creator", thread.creator},
		    {"role", thread.role}};
		if (!thread.routine.empty())
			value["routine"] = bytes_as_characters(thread.routine);
		threads.push_back(value);
	}
	// The title can hold any bytes, and dump() throws on a string that is not UTF-8, hence the
	// conversion.
	ordered_json value{
		{"title", bytes_as_characters(run.title)}, {"wait_status", run.wait_status},
		{"end_time", run.end_time}, {"dropped", run.dropped},
		{"cut_short", run.cut_short}, {"threads", threads},
	};
	// Left out when zero, which is what a Run starts with when read_run finds no such field.
	if (run.child_output > 0)
		value["child_output"] = run.child_output;
	return value;
}

/* A field that is missing or out of range ends the reading with its name. */
struct Refusal {
	// Becomes the error text of read_saved_runs as it stands.
	std::string what;
};

// The reference points into the parsed document and is good only while that lives.
const json &field(const json &object, const char *name)
{
	if (!object.is_object() || !object.contains(name))
		throw Refusal{std::string("no \"") + name + "\""};
	return object.at(name);
}

uint64_t unsigned_field(const json &object, const char *name,
    uint64_t most = std::numeric_limits<uint64_t>::max())
{
	const json &value = field(object, name);
	// The parser stores a whole number without a minus sign as unsigned, so -1 and 1.5 are refused
	// here before get() could convert them.
	if (!value.is_number_unsigned() || value.get<uint64_t>() > most)
		throw Refusal{std::string("\"") + name + "\" is not a count in range"};
	return value.get<uint64_t>();
}

int64_t signed_field(const json &object, const char *name, int64_t least, int64_t most)
{
	const json &value = field(object, name);
	// A number the parser stored as unsigned is compared as unsigned: 2^63 read as int64_t would
	// turn negative and could pass as small. That branch does not look at least, so least must be
	// zero or below, and most must not be negative; the callers here keep to both.
	if (!value.is_number_integer() || (value.is_number_unsigned() ?
	    value.get<uint64_t>() > (uint64_t)most :
	    value.get<int64_t>() < least || value.get<int64_t>() > most))
		throw Refusal{std::string("\"") + name + "\" is not a number in range"};
	return value.get<int64_t>();
}

std::string bytes_field(const json &object, const char *name)
{
	const json &value = field(object, name);
	std::string bytes;
	if (!value.is_string() || !as_bytes(value.get<std::string>(), bytes))
		throw Refusal{std::string("\"") + name + "\" is not a text of bytes"};
	return bytes;
}

EventKind kind_field(const json &object)
{
	const json &value = field(object, "kind");
	// A value that is not a string skips the loop and is refused below.
	for (int kind = 0; value.is_string() && kind < EV_KIND_COUNT; kind++)
		if (value.get<std::string>() == event_name((EventKind)kind))
			return (EventKind)kind;
	throw Refusal{"\"kind\" is no kind of event"};
}

void read_threads(const json &threads, Run &run)
{
	// An empty list is refused too, so count - 1, the highest thread number allowed, is never
	// negative.
	if (!threads.is_array() || threads.empty() || threads.size() > (size_t)wire_most_threads)
		throw Refusal{"\"threads\" is not a list of threads"};
	int64_t count = (int64_t)threads.size();
	for (const json &value : threads) {
		ThreadInfo thread;
		thread.thread = (int32_t)signed_field(value, "thread", 0, count - 1);
		thread.creator = (int32_t)signed_field(value, "creator", -1, count - 1);
		thread.role = bytes_field(value, "role");
		if (value.contains("routine"))
			thread.routine = bytes_field(value, "routine");
		// Each thread's number must equal its place in the list, so run.threads can be indexed by
		// thread number.
		if (thread.thread != (int32_t)run.threads.size())
			throw Refusal{"the threads are not numbered 0, 1, ... in order"};
		if (thread.role != "main" && thread.role != "worker" && thread.role != "other")
			throw Refusal{"a thread's \"role\" is not main, worker or other"};
		run.threads.push_back(thread);
	}
}

/* The events, or with samples the samples of the threads' clocks (cpu-sample only). */
void read_events(const json &events, Run &run, bool samples = false)
{
	if (!events.is_array())
		throw Refusal{samples ? "\"samples\" is not a list" : "\"events\" is not a list"};
	// read_threads must have filled run.threads before this: its size bounds the thread of each
	// event.
	int64_t threads = (int64_t)run.threads.size();
	// Orders must rise strictly from here, so an order of 0 or a repeated one is refused. Events
	// and samples are read by separate calls, each with its own count.
	uint64_t last_order = 0;
	for (const json &value : events) {
		Event event{};
		event.order = unsigned_field(value, "order");
		event.time = unsigned_field(value, "time");
		event.cpu_time = unsigned_field(value, "cpu_time");
		event.thread = (int32_t)signed_field(value, "thread", 0, threads - 1);
		event.cpu = (int16_t)signed_field(value, "cpu", -1, SHRT_MAX);
		event.kind = kind_field(value);
		event.object = unsigned_field(value, "object");
		event.other = unsigned_field(value, "other");
		event.result = (int32_t)signed_field(value, "result", INT_MIN, INT_MAX);
		if (value.contains("text"))
			event.text = bytes_field(value, "text");
		// Measured after decoding, in bytes: a character that took two bytes in the JSON counts
		// once.
		if (event.text.size() > transport_longest_text)
			throw Refusal{"a text is longer than a record holds"};
		event.text_length = (uint32_t)event.text.size();
		if (event.order <= last_order)
			throw Refusal{"the events are not in order"};
		last_order = event.order;
		// Keeps the two lists apart: a sample belongs only in samples, and any other kind only in
		// events.
		if ((event.kind == EV_CPU_SAMPLE) != samples)
			throw Refusal{samples ? "a sample that is no cpu-sample" :
			    "a cpu-sample among the events"};
		if (samples) {
			run.samples.push_back(std::move(event));
			continue;
		}
		// The end is moved up to the latest event if the head gave an earlier time, so no event
		// lies after it. Samples do not move it.
		run.end_time = std::max(run.end_time, event.time);
		run.events.push_back(std::move(event));
	}
}

Run read_run(const json &value)
{
	Run run;
	const json &head = field(value, "run");
	run.title = bytes_field(head, "title");
	run.wait_status = (int)signed_field(head, "wait_status", INT_MIN, INT_MAX);
	run.end_time = unsigned_field(head, "end_time");
	run.dropped = unsigned_field(head, "dropped");
	const json &cut_short = field(head, "cut_short");
	if (!cut_short.is_boolean())
		throw Refusal{"\"cut_short\" is not true or false"};
	run.cut_short = cut_short.get<bool>();
	if (head.contains("child_output"))
		run.child_output = unsigned_field(head, "child_output");
	// The threads come first, since both calls of read_events check against them.
	read_threads(field(head, "threads"), run);
	read_events(field(value, "events"), run);
	// The writer leaves this list out when a run has no samples.
	if (value.contains("samples"))
		read_events(field(value, "samples"), run, true);
	return run;
}

} /* namespace */

void write_saved_runs(FILE *out, const std::vector<Run> &runs)
{
	// The frame is printed by hand so that each event gets a line of its own; dump() without an
	// indent writes no line breaks and escapes those inside texts.
	fprintf(out, "{\"format\":%s,\"version\":%d,\n\"runs\":[\n", json(format_name).dump().c_str(),
	    saved_run_version);
	for (size_t k = 0; k < runs.size(); k++) {
		fprintf(out, "{\"run\":%s,\n\"events\":[\n", run_value(runs[k]).dump().c_str());
		const std::vector<Event> &events = runs[k].events;
		for (size_t i = 0; i < events.size(); i++)
			fprintf(out, "%s%s\n", event_value(events[i]).dump().c_str(),
			    i + 1 < events.size() ? "," : "");
		/* The samples of the threads' clocks, where the sampler ran. */
		const std::vector<Event> &samples = runs[k].samples;
		// Closes the events list and opens the samples; whichever list came last is closed by the
		// "]}" after the loops.
		if (!samples.empty())
			fprintf(out, "],\n\"samples\":[\n");
		for (size_t i = 0; i < samples.size(); i++)
			fprintf(out, "%s%s\n", event_value(samples[i]).dump().c_str(),
			    i + 1 < samples.size() ? "," : "");
		fprintf(out, "]}%s\n", k + 1 < runs.size() ? "," : "");
	}
	fprintf(out, "]}\n");
}

bool read_saved_runs(const std::string &text, std::vector<Run> &runs, std::string &error)
{
	runs.clear();
	try {
		/* The form is four levels deep: nothing deeper is read at all. */
		json document = json::parse(text, [](int depth, json::parse_event_t, json &) {
			// The Refusal leaves json::parse at once and reaches the catch below, so deep nesting
			// stops the parse instead of being built first.
			if (depth > 6)
				throw Refusal{"nested deeper than a saved run is"};
			return true;
		});
		// Format and version are checked before the runs, so a foreign file is refused for what it
		// is and not for some missing field.
		const json &format = field(document, "format");
		if (!format.is_string() || format.get<std::string>() != format_name)
			throw Refusal{"not a saved run of threadline"};
		if (signed_field(document, "version", INT_MIN, INT_MAX) != saved_run_version)
			throw Refusal{"a saved run of another version than " +
			    std::to_string(saved_run_version)};
		const json &list = field(document, "runs");
		if (!list.is_array() || list.empty())
			throw Refusal{"\"runs\" is not a list of runs"};
		// A refusal in a later run leaves the earlier ones in runs, which is why both catches
		// clear it.
		for (const json &value : list)
			runs.push_back(read_run(value));
	} catch (const json::exception &failure) {
		/* "[json.exception.parse_error.101] parse error at line 1, ...": its words only */
		std::string what = failure.what();
		size_t bracket = what.find("] ");
		error = "not JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2));
		runs.clear();
		return false;
	} catch (const Refusal &refusal) {
		error = refusal.what;
		runs.clear();
		return false;
	}
	return true;
}
