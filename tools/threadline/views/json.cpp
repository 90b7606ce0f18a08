/*
 * The run in the Chrome trace-event format, which Perfetto and
 * chrome://tracing open: one track per thread, named, main first; one
 * complete event ("X") per state, inside one per call that may wait
 * (pthread_create, pthread_join, a lock, a sleep, ...); one instant ("i") per printed line
 * with its text, per failed try and per fatal signal; and flow arrows
 * ("s" to "f") from each pthread_create to the new thread's start,
 * from each joined thread's end to the join that waited for it, and for
 * the other orders between threads (orders.h); each line's window in
 * the output goes with it.
 * Times are in microseconds.
 */
#include "views/views.h"

#include <algorithm>
#include <utility>

#include "views/view_format.h"

namespace {

const int process_id = 1;

/* A JSON string: the bytes as UTF-8, quotes, backslashes and controls escaped. */
std::string json_string(const std::string &bytes)
{
	std::string text = "\"", converted;

	for (unsigned char c : as_utf8(bytes, converted)) {
		if (c == '"' || c == '\\') {
			text += '\\';
			text += (char)c;
		} else if (c == '\n') {
			text += "\\n";
		} else if (c < 0x20 || c == 0x7f) {
			text += format("\\u%04x", c);
		} else {
			text += (char)c;
		}
	}
	return text + "\"";
}

std::string microseconds(uint64_t nanoseconds)
{
	return format("%llu.%03llu", (unsigned long long)(nanoseconds / 1000),
	    (unsigned long long)(nanoseconds % 1000));
}

/* One event of the output, kept to be written in order of thread and time. */
struct Entry {
	int thread;
	uint64_t time;
	size_t sequence;
	std::string json;
};

struct Writer {
	std::vector<Entry> entries;

	/* An event with the fields that every one has, then EXTRA (",..." or ""). */
	void add(int thread, uint64_t time, const char *phase, const std::string &name,
	    const std::string &extra)
	{
		entries.push_back(Entry{thread, time, entries.size(),
		    format("{\"name\":%s,\"ph\":\"%s\",\"ts\":%s,\"pid\":%d,\"tid\":%d%s}",
		    json_string(name).c_str(), phase, microseconds(time).c_str(), process_id,
		    thread, extra.c_str())});
	}
};

const char *object_word(StateKind kind)
{
	switch (kind) {
	case ST_JOINING: return "thread";
	case ST_MUTEX: return "mutex";
	case ST_COND: return "condition";
	case ST_SEM: return "semaphore";
	case ST_RWLOCK: return "rwlock";
	case ST_BARRIER: return "barrier";
	default: return nullptr;
	}
}

const char *try_name(EventKind kind)
{
	switch (kind) {
	case EV_MUTEX_TRYLOCK: return "failed trylock";
	case EV_SEM_TRYWAIT: return "failed trywait";
	default: return "failed rwlock try";
	}
}

/* A thread's track: its name, its calls and states, its lines, its flows. */
void add_thread(Writer &writer, const ThreadStates &thread, const Model &model)
{
	int tid = thread.thread;

	writer.add(tid, 0, "M", "thread_name",
	    ",\"args\":{\"name\":" + json_string(thread.name) + "}");
	writer.add(tid, 0, "M", "thread_sort_index", format(",\"args\":{\"sort_index\":%d}", tid));
	/* Each call that may wait, around the states inside it. */
	for (const Call &call : thread.calls) {
		std::string args = object_word(call.kind) == nullptr ? std::string() :
		    format(",\"args\":{\"%s\":%llu}", object_word(call.kind),
		    (unsigned long long)call.object);
		if (!call.returned)
			args = args.empty() ? ",\"args\":{\"returned\":false}" :
			    args.substr(0, args.size() - 1) + ",\"returned\":false}";
		writer.add(tid, call.begin, "X", call_name(call.kind),
		    ",\"cat\":\"call\",\"dur\":" + microseconds(call.end - call.begin) + args);
	}
	for (const State &state : thread.states) {
		std::string args;
		if (state.kind == ST_RUNNING && state.cpu >= 0)
			args = format(",\"args\":{\"cpu\":%d}", state.cpu);
		else if (object_word(state.kind) != nullptr)
			args = format(",\"args\":{\"%s\":%llu}", object_word(state.kind),
			    (unsigned long long)state.object);
		writer.add(tid, state.begin, "X", state_name(state.kind),
		    ",\"cat\":\"state\",\"dur\":" + microseconds(state.end - state.begin) + args);
	}
	for (const Event *line : thread.lines)
		writer.add(tid, line->time, "i", "line",
		    ",\"cat\":\"output\",\"s\":\"t\",\"args\":{\"text\":" +
		    json_string(line->text) + format(",\"order\":%llu,\"window\":",
		    (unsigned long long)line->order) +
		    json_string(model.windows[(size_t)(line - model.run().events.data())]) + "}");

	/* Flows: created -> started; ended -> joined.  A flow's ends bind
	   to the slices around them, so the start of the second sits
	   inside the thread's last state. */
	if (thread.created && thread.creator >= 0) {
		std::string flow = format(",\"cat\":\"thread\",\"id\":%d", 2 * tid);
		writer.add(thread.creator, thread.created_at, "s", "create", flow);
		writer.add(tid, thread.begin, "f", "create", flow + ",\"bp\":\"e\"");
	}
	if (thread.joined && thread.joiner >= 0 && thread.ended) {
		std::string flow = format(",\"cat\":\"thread\",\"id\":%d", 2 * tid + 1);
		uint64_t last = thread.end > thread.begin ? thread.end - 1 : thread.end;
		writer.add(tid, last, "s", "join", flow);
		writer.add(thread.joiner, thread.joined_at, "f", "join", flow + ",\"bp\":\"e\"");
	}
}

/* The other orders between threads: a round of a barrier, a lock passed on. */
void add_orders(Writer &writer, const Model &model)
{
	const Run &run = model.run();
	const RunOrders &orders = model.orders.drawn;

	for (size_t i = 0; i < orders.edges.size(); i++) {
		const OrderEdge &edge = orders.edges[i];
		if (std::string(edge.kind) == "create" || std::string(edge.kind) == "join")
			continue;
		const Event &from = run.events[edge.from], &to = run.events[edge.to];
		std::string flow = format(",\"cat\":\"sync\",\"id\":%zu",
		    2 * model.states.threads.size() + i) + ",\"args\":{\"what\":" +
		    json_string(edge.what) + (edge.fixed ? ",\"every_run\":true}" :
		    ",\"every_run\":false}");
		writer.add(from.thread, from.time, "s", edge.kind, flow);
		writer.add(to.thread, to.time, "f", edge.kind, flow + ",\"bp\":\"e\"");
	}
}

} /* namespace */

void write_json(FILE *out, const Model &model)
{
	const Run &run = model.run();
	const Derived &derived = model.states;
	Writer writer;

	writer.add(0, 0, "M", "process_name",
	    ",\"args\":{\"name\":" + json_string("threadline: " + run.title) + "}");
	for (const ThreadStates &thread : derived.threads)
		if (thread.present)
			add_thread(writer, thread, model);
	add_orders(writer, model);
	for (const Mark &mark : derived.failed_tries)
		writer.add(mark.thread, mark.time, "i", try_name(mark.kind),
		    format(",\"cat\":\"lock\",\"s\":\"t\",\"args\":{\"object\":%llu}",
		    (unsigned long long)mark.object));
	for (const Mark &mark : derived.fatal_signals)
		writer.add(mark.thread, mark.time, "i", "fatal signal",
		    ",\"cat\":\"signal\",\"s\":\"p\",\"args\":{\"signal\":" +
		    json_string(signal_text((int)mark.object)) + "}");

	std::sort(writer.entries.begin(), writer.entries.end(),
	    [](const Entry &a, const Entry &b) {
		    if (a.thread != b.thread)
			    return a.thread < b.thread;
		    if (a.time != b.time)
			    return a.time < b.time;
		    return a.sequence < b.sequence;
	    });
	fprintf(out, "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"command\":%s},\n"
	    "\"traceEvents\":[\n", json_string(run.title).c_str());
	for (size_t i = 0; i < writer.entries.size(); i++)
		fprintf(out, "%s%s\n", writer.entries[i].json.c_str(),
		    i + 1 < writer.entries.size() ? "," : "");
	fprintf(out, "]}\n");
}
