/*
 * The views of views.h and orders.h, for now: the old picture and
 * summary of timeline.cpp, fed from a Run, until svg.cpp, summary.cpp,
 * json.cpp, text.cpp and orders.cpp take their place.
 */
#include <cstring>
#include <map>

#include "orders.h"
#include "timeline.h"
#include "views.h"

namespace {

// Replays the events once, in the order of the run, into one lane per thread. A begin event leaves
// its time in entered and the matching end event takes it from there; one slot per thread is
// enough because a thread is inside one create, join or lock call at a time.
Timeline timeline_of(const Run &run)
{
	Timeline timeline;
	std::map<uint64_t, int> mutex_number;
	std::map<int32_t, uint64_t> entered;	/* create or join begun, by thread */
	std::map<int32_t, Lane> lanes;

	for (const ThreadInfo &info : run.threads) {
		Lane &lane = lanes[info.thread];
		lane.id = info.thread;
		lane.creator = info.creator;
		lane.role = info.role;
	}
	for (const Event &event : run.events) {
		Lane &lane = lanes[event.thread];
		switch (event.kind) {
		case EV_LINE: {
			PrintedLine line;
			line.time = event.time;
			line.sequence = event.order;
			line.text = event.text;
			lane.lines.push_back(line);
			break;
		}
		case EV_CREATE_BEGIN: {
			Lane &created = lanes[(int32_t)event.object];
			created.created = true;
			created.created_at = event.time;
			entered[event.thread] = event.time;
			break;
		}
		case EV_CREATE_END:
			lane.creating.push_back(Interval{entered[event.thread], event.time});
			if (event.result != 0)
				timeline.failed_creations++;
			break;
		case EV_THREAD_START:
			lane.started = true;
			lane.started_at = event.time;
			break;
		case EV_THREAD_RETURN: case EV_THREAD_EXIT: case EV_THREAD_CANCELLED:
			lane.ended = true;
			lane.ended_at = event.time;
			lane.ended_by_exit = event.kind != EV_THREAD_RETURN;
			break;
		case EV_JOIN_BEGIN:
			entered[event.thread] = event.time;
			// The lookup comes first because operator[] would add a lane for a thread the run does
			// not otherwise know.
			if (lanes.count((int32_t)event.object))
				lanes[(int32_t)event.object].join_begin = event.time;
			break;
		case EV_JOIN_END:
			lane.joining.push_back(Interval{entered[event.thread], event.time});
			if (event.result == 0 && lanes.count((int32_t)event.object)) {
				lanes[(int32_t)event.object].joined = true;
				lanes[(int32_t)event.object].joined_at = event.time;
			}
			break;
		case EV_MUTEX_LOCK:
			entered[event.thread] = event.time;
			break;
		case EV_MUTEX_LOCKED: case EV_MUTEX_TRYLOCK: case EV_COND_WOKEN: {
			// A wait on a condition gives the mutex up and waking takes it again, so one wait
			// closes a span and opens another; in both events the mutex is in other.
			uint64_t mutex = event.kind == EV_COND_WOKEN ? event.other : event.object;
			// A failed lock or try opens no span. A wake does even with a nonzero result, because
			// a timed-out wait returns holding the mutex.
			if (event.result != 0 && event.kind != EV_COND_WOKEN)
				break;
			LockSpan span;
			span.mutex = (int)mutex;
			// A try or a wake has no begin event here, so its span starts with no waiting part.
			span.requested = event.kind == EV_MUTEX_LOCKED ? entered[event.thread] : event.time;
			span.acquired = event.time;
			lane.locks.push_back(span);
			mutex_number[mutex] = 1;
			break;
		}
		case EV_MUTEX_UNLOCK: case EV_COND_WAIT: {
			int mutex = (int)(event.kind == EV_COND_WAIT ? event.other : event.object);
			// The newest span is tried first: with mutexes 1 and then 2 held, unlocking 1 passes
			// over 2 and closes the open span of 1.
			for (auto held = lane.locks.rbegin(); held != lane.locks.rend(); ++held)
				if (held->mutex == mutex && !held->released_seen) {
					held->released = event.time;
					held->released_seen = true;
					break;
				}
			break;
		}
		default:
			break;
		}
	}
	timeline.end_time = run.end_time;
	for (auto &entry : lanes) {
		Lane &lane = entry.second;
		// Thread 0 stays without a start or a creation; another lane needs one of the two.
		if (lane.id != 0 && !lane.started && !lane.created)
			continue;
		// A mutex still held is drawn up to the end of its thread, or of the run if the thread did
		// not end.
		for (LockSpan &span : lane.locks)
			if (!span.released_seen)
				span.released = lane.ended ? lane.ended_at : timeline.end_time;
		timeline.lanes.push_back(lane);
	}
	timeline.mutexes = (int)mutex_number.size();
	timeline.dropped = (long)run.dropped;
	return timeline;
}

} /* namespace */

void write_summary(FILE *out, const Run &run)
{
	write_summary(out, summarize(timeline_of(run)));
}

void write_svg(FILE *out, const Run &run)
{
	Timeline timeline = timeline_of(run);

	write_svg(out, timeline, summarize(timeline), run.title);
}

void write_text(FILE *out, const Run &run)
{
	for (const Event &event : run.events) {
		fprintf(out, "%llu %d %s %llu %llu %d", (unsigned long long)event.time,
		    event.thread, event_name((EventKind)event.kind),
		    (unsigned long long)event.object, (unsigned long long)event.other, event.result);
		if (event.kind == EV_LINE) {
			// The text is written by length, so zero bytes pass, and a line feed is added only
			// where the text lacks one.
			fputc(' ', out);
			fwrite(event.text.data(), 1, event.text.size(), out);
			if (event.text.empty() || event.text.back() != '\n')
				fputc('\n', out);
		} else {
			fputc('\n', out);
		}
	}
}

void write_json(FILE *out, const Run &)
{
	fprintf(out, "{\"traceEvents\": []}\n");
}
