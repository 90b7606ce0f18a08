/*
 * The text form: one line per event in time order, in columns of fixed
 * width, so that it reads in a terminal and two runs can be compared
 * with diff once the first two columns (time and CPU) are cut away:
 *
 *     #  time (ms)  cpu thread event            details
 *            0.012    3 main   create-begin     thread 1
 *            0.020    5 1      line             "MATRIX THREAD 0: ...\n"
 *
 * The time is in milliseconds, in a column of 12 characters for any run
 * shorter than a day; a longer run, or one of more than 999999 threads,
 * widens its column from the first line on, so that the columns never
 * move within a file.
 * Lines that begin with "#" say what the run was and how it ended.
 */
#include "views/views.h"

#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "views/view_format.h"

namespace {

/* The bytes between double quotes, as C writes them: \n, \", \xb0, ... */
std::string quoted(const std::string &bytes)
{
	return "\"" + escaped(bytes) + "\"";
}

/* ", failed: EBUSY" for a call that did not succeed. */
std::string outcome(int result)
{
	if (result == 0)
		return "";
	const char *name = strerrorname_np(result);
	return name != nullptr ? format(", failed: %s", name) : format(", failed: %d", result);
}

std::string details(const Event &event)
{
	unsigned long long object = event.object;

	switch (event.kind) {
	case EV_CREATE_BEGIN:
	case EV_DETACH:
	case EV_CANCEL:
	case EV_JOIN_BEGIN:
		return "thread " + std::to_string(object) + outcome(event.kind == EV_DETACH ||
		    event.kind == EV_CANCEL ? event.result : 0);
	case EV_CREATE_END:
	case EV_JOIN_END:
		return "thread " + std::to_string(object) + outcome(event.result);
	case EV_MUTEX_LOCK:
	case EV_MUTEX_UNLOCK:
		return format("mutex %llu", object);
	case EV_MUTEX_LOCKED:
	case EV_MUTEX_TRYLOCK:
		return format("mutex %llu", object) + outcome(event.result);
	case EV_COND_WAIT:
		return format("condition %llu, mutex %llu", object,
		    (unsigned long long)event.other);
	case EV_COND_WOKEN:
		return format("condition %llu, mutex %llu", object,
		    (unsigned long long)event.other) + outcome(event.result);
	case EV_COND_SIGNAL:
	case EV_COND_BROADCAST:
		return format("condition %llu", object);
	case EV_SEM_WAIT:
	case EV_SEM_POST:
		return format("semaphore %llu", object);
	case EV_SEM_WOKEN:
	case EV_SEM_TRYWAIT:
		return format("semaphore %llu", object) + outcome(event.result);
	case EV_SEM_INIT:
		return format("semaphore %llu, count %llu", object,
		    (unsigned long long)event.other) + outcome(event.result);
	case EV_RWLOCK_ASK:
		return format("rwlock %llu, %s", object, event.other ? "write" : "read");
	case EV_RWLOCK_LOCKED:
		return format("rwlock %llu, %s", object, event.other ? "write" : "read") +
		    outcome(event.result);
	case EV_RWLOCK_UNLOCK:
		return format("rwlock %llu", object);
	case EV_BARRIER_WAIT:
		return format("barrier %llu", object);
	case EV_BARRIER_DONE:
		return format("barrier %llu", object) +
		    (event.result == PTHREAD_BARRIER_SERIAL_THREAD ? std::string(", serial") :
		    outcome(event.result));
	case EV_LINE:
		return quoted(event.text) + ((event.other & LINE_DIRECT) ? ", written directly" :
		    (event.other & LINE_INLINE) ? ", by stdio's inline macros" : "");
	case EV_OUTPUT_LOST:
		return format("%llu bytes still in stdout's buffer: ", (unsigned long long)event.other) +
		    quoted(event.text);
	case EV_ONCE_BEGIN:
	case EV_ONCE_RAN:
		return format("once %llu", object);
	case EV_ONCE_END:
		return format("once %llu", object) + (event.other ? ", ran it" : "") +
		    outcome(event.result);
	case EV_SPIN_LOCK:
	case EV_SPIN_UNLOCK:
		return format("spin lock %llu", object);
	case EV_SPIN_LOCKED:
	case EV_SPIN_TRYLOCK:
		return format("spin lock %llu", object) + outcome(event.result);
	case EV_FATAL_SIGNAL:
		return signal_text(event.result);
	case EV_EXEC:
		return outcome(event.result).substr(event.result ? 2 : 0);
	case EV_PROCESS_EXIT:
		return format("status %d", event.result);
	default:
		return "";
	}
}

std::string how_it_ended(const Run &run)
{
	int status = run.wait_status;

	if (WIFSIGNALED(status))
		return "killed by " + signal_text(WTERMSIG(status));
	if (WIFEXITED(status))
		return format("exit status %d", WEXITSTATUS(status));
	return format("wait status %d", status);
}

} /* namespace */

void write_text(FILE *out, const Model &model)
{
	const Run &run = model.run();
	std::vector<const Event *> events;
	uint64_t end = run.end_time;

	for (const Event &event : run.events) {
		events.push_back(&event);
		end = std::max(end, event.time);
	}
	/* The events come in order; of equal times, keep that order. */
	std::stable_sort(events.begin(), events.end(),
	    [](const Event *a, const Event *b) { return a->time < b->time; });

	/*
	 * Stdio's bytes from this place on never reached the output; a
	 * direct write went out ahead of the bytes stdio still held.
	 */
	uint64_t lost_from = ~0ull, stdio_bytes = 0;
	std::vector<uint64_t> held(run.events.size(), 0);
	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind == EV_OUTPUT_LOST)
			lost_from = std::min(lost_from, event.object);
		if (event.kind == EV_LINE && !(event.other & LINE_DIRECT))
			stdio_bytes += event.text.size();
		if (event.kind == EV_LINE && (event.other & LINE_DIRECT) && stdio_bytes > event.object)
			held[e] = stdio_bytes - event.object;
	}
	int time_width = std::max(12, (int)format("%.3f", milli(end)).size());
	int thread_width = 6;
	for (const ThreadInfo &thread : run.threads)
		thread_width = std::max(thread_width, (int)thread_name(thread.thread, true).size());
	size_t details_at = 42 + (size_t)(time_width - 12) + (size_t)(thread_width - 6);

	fprintf(out, "# threadline: %s\n", quoted(run.title).c_str());
	fprintf(out, "#%*s  cpu %-*s event            details\n", time_width - 1, "time (ms)",
	    thread_width, "thread");
	for (const Event *event : events) {
		std::string cpu = event->cpu >= 0 ? std::to_string(event->cpu) : "-";
		std::string text = details(*event);
		if (event->kind == EV_LINE && !(event->other & LINE_DIRECT) &&
		    event->object >= lost_from)
			text += ", never reached the output";
		if (held[(size_t)(event - run.events.data())] > 0)
			text += format(", ahead of %llu bytes stdio still held",
			    (unsigned long long)held[(size_t)(event - run.events.data())]);
		std::string line = format("%*.3f %4s %-*s %s", time_width, milli(event->time),
		    cpu.c_str(), thread_width, thread_name(event->thread, true).c_str(),
		    event_name((EventKind)event->kind));
		if (!text.empty())
			line += std::string(line.size() < details_at ? details_at - line.size() : 1, ' ') +
			    text;
		fprintf(out, "%s\n", line.c_str());
	}
	if (run.dropped > 0)
		fprintf(out, "# %s lost for want of room\n",
		    counted((long)run.dropped, "event was", "events were").c_str());
	if (run.cut_short)
		fprintf(out, "# the run was cut short\n");
	fprintf(out, "# end at %.3f ms: %s\n", milli(end), how_it_ended(run).c_str());
}
