/*
 * The summary: a few lines "threadline: ..." that say what the threads
 * of a run did.  A line about a kind of primitive appears only when the
 * run used it.
 */
#include "views/views.h"

#include "views/view_format.h"

namespace {

/* Whether name is lib.so or one of its versions, lib.so.N... */
bool is_library(const std::string &name, const std::string &lib)
{
	// The dot is part of the comparison, so that "libgomp.so.1" matches "libgomp.so" but
	// "libgomp.sox" does not. A name shorter than the prefix simply compares unequal.
	return name == lib || name.compare(0, lib.size() + 1, lib + ".") == 0;
}

/*
 * What the recorder does not interpose: the summary says so in every
 * run, and plainly when the program file shows it relies on such a
 * library.
 */
void write_blind_spots(FILE *out, const std::string &program,
    const std::vector<std::string> &needed)
{
	const char *name = program.empty() ? "the program" : program.c_str();
	const char *openmp = nullptr;	/* gcc's runtime, or LLVM's */
	bool atomic = false;
	// The whole list is gone through: of several OpenMP libraries the last one listed is named,
	// while one libatomic anywhere is enough to set its flag.
	for (const std::string &library : needed) {
		if (is_library(library, "libgomp.so"))
			openmp = "libgomp";
		else if (is_library(library, "libomp.so"))
			openmp = "libomp";
		atomic = atomic || is_library(library, "libatomic.so");
	}
	if (openmp != nullptr)
		fprintf(out, "threadline: %s uses OpenMP (%s): its threads' synchronization "
		    "is not recorded\n", name, openmp);
	if (atomic)
		fprintf(out, "threadline: %s uses libatomic: its atomic operations are not "
		    "recorded\n", name);
	// Printed whatever the libraries were, because a program can use these without any library
	// that would show it.
	fprintf(out, "threadline: not seen: atomic operations, C++20 latches and barriers, "
	    "OpenMP's synchronization, futexes called directly\n");
}

/* Why bytes left in stdout's buffer never reached the output. */
const char *why_lost(int32_t ending)
{
	// The ending is the kind of the event that ended the process, as kept in the result of
	// EV_OUTPUT_LOST.
	switch (ending) {
	case EV_PROCESS_EXIT: return "the process ended by _exit, which does not flush stdio";
	case EV_EXEC: return "the process exec'd, which drops stdio's buffer";
	case EV_FATAL_SIGNAL: return "a fatal signal ended the process before stdio was flushed";
	default: return "the process ended before stdio was flushed";
	}
}

/* How the output came: lines that never reached it, pieces stdio did not write, a child's bytes. */
void write_output_summary(FILE *out, const Run &run)
{
	long direct = 0, inline_bytes = 0;
	for (const Event &event : run.events) {
		// For a line, "other" is a set of flags, tested one by one because a piece may have
		// either; for EV_OUTPUT_LOST below the same field is a number of bytes.
		if (event.kind == EV_LINE && (event.other & LINE_DIRECT))
			direct++;
		// Adds up bytes, where the count above is of pieces.
		if (event.kind == EV_LINE && (event.other & LINE_INLINE))
			inline_bytes += (long)event.text.size();
		if (event.kind != EV_OUTPUT_LOST)
			continue;
		// The lost pieces are the buffered ones whose "object" is at or past that of the loss:
		// with the loss at 5 and buffered pieces at 3, 5 and 8, two are lost. Direct pieces are
		// left out because they did not go through the buffer. The events are gone through again
		// for each loss.
		long lines = 0;
		for (const Event &line : run.events)
			if (line.kind == EV_LINE && !(line.other & LINE_DIRECT) && line.object >= event.object)
				lines++;
		fprintf(out, "threadline: %s (%s) printed into stdout's buffer never reached the "
		    "output: %s\n", counted(lines, "piece", "pieces").c_str(),
		    counted((long)event.other, "byte", "bytes").c_str(), why_lost(event.result));
	}
	if (direct > 0)
		fprintf(out, "threadline: %s went straight to the descriptor (write, dprintf), "
		    "not through stdio's buffer\n",
		    counted(direct, "piece of output", "pieces of output").c_str());
	if (inline_bytes > 0)
		fprintf(out, "threadline: %s put in the buffer by stdio's inline macros "
		    "(putc_unlocked) shown where they were found\n",
		    counted(inline_bytes, "byte", "bytes").c_str());
	if (run.child_output > 0)
		fprintf(out, "threadline: %s of standard output came from child processes: "
		    "counted, not shown\n", counted((long)run.child_output, "byte", "bytes").c_str());
}

/* Of the time off a CPU, how much was ready (known where the sampler read the clocks). */
void write_ready_summary(FILE *out, const Counts &counts)
{
	// Zero is also what an unmeasured time looks like, so nothing is said then, rather than that
	// all of the time was spent blocked.
	if (counts.in_state[ST_READY] > 0)
		fprintf(out, "threadline: of the time off a CPU, ready but waiting for one %.1f us, "
		    "blocked the rest\n", micro(counts.in_state[ST_READY]));
}

/* The waits other than for a mutex: conditions, semaphores, read-write locks, barriers, sleeps. */
void write_wait_summary(FILE *out, const Counts &counts)
{
	// The counts are added only to see whether any is not zero: a program that signals a condition
	// nobody waits on still gets its line, with no waits. The semaphores and read-write locks
	// below are tested in the same way.
	if (counts.cond_waits + counts.cond_signals + counts.cond_broadcasts > 0)
		fprintf(out, "threadline: %s (waited %.1f us), %s, %s\n",
		    counted(counts.cond_waits, "condition wait", "condition waits").c_str(),
		    micro(counts.in_state[ST_COND]),
		    counted(counts.cond_signals, "signal", "signals").c_str(),
		    counted(counts.cond_broadcasts, "broadcast", "broadcasts").c_str());
	if (counts.sem_waits + counts.sem_posts + counts.failed_trywaits > 0)
		fprintf(out, "threadline: %s (waited %.1f us), %s, %s\n",
		    counted(counts.sem_waits, "semaphore wait", "semaphore waits").c_str(),
		    micro(counts.in_state[ST_SEM]),
		    counted(counts.failed_trywaits, "failed trywait", "failed trywaits").c_str(),
		    counted(counts.sem_posts, "post", "posts").c_str());
	if (counts.rwlock_reads + counts.rwlock_writes + counts.failed_rwlock_tries > 0)
		fprintf(out, "threadline: read-write locks: %s, %s, %s, waited %.1f us\n",
		    counted(counts.rwlock_reads, "read lock", "read locks").c_str(),
		    counted(counts.rwlock_writes, "write lock", "write locks").c_str(),
		    counted(counts.failed_rwlock_tries, "failed try", "failed tries").c_str(),
		    micro(counts.in_state[ST_RWLOCK]));
	// Barriers and sleeps have one count each, so that count alone decides whether the line
	// appears.
	if (counts.barrier_waits > 0)
		fprintf(out, "threadline: %s, waited %.1f us\n",
		    counted(counts.barrier_waits, "barrier wait", "barrier waits").c_str(),
		    micro(counts.in_state[ST_BARRIER]));
	if (counts.sleeps > 0)
		fprintf(out, "threadline: %s, asleep %.1f us\n",
		    counted(counts.sleeps, "sleep", "sleeps").c_str(),
		    micro(counts.in_state[ST_SLEEP]));
}

} /* namespace */

void write_summary(FILE *out, const Model &model, const std::string &program,
    const std::vector<std::string> &needed)
{
	const Derived &derived = model.states;
	const Counts &counts = derived.counts;

	if (counts.threads <= 1)
		fprintf(out, "threadline: 1 thread (main only)\n");
	else {
		// Both parts stay empty when there is nothing to say, so they can be put into the format
		// as they are. Four workers and one thread of another origin give "main, 4 workers and 1
		// other thread (not made by the program)".
		std::string others;
		if (counts.others > 0)
			others = " and " + counted(counts.others, "other thread", "other threads") +
			    " (not made by the program)";
		std::string at_end;
		if (counts.alive_at_end > 0)
			at_end = format(", %d still alive at the end", counts.alive_at_end);
		fprintf(out, "threadline: %s (main, %s%s), at most %d alive at once%s\n",
		    counted(counts.threads, "thread", "threads").c_str(),
		    counted(counts.workers, "worker", "workers").c_str(), others.c_str(),
		    counts.most_alive, at_end.c_str());
	}
	// The times are sums over threads and may exceed the time the run took: four threads running
	// side by side for 10 us make 40 us.
	fprintf(out, "threadline: on a CPU %.1f us, off a CPU %.1f us (all threads added up); "
	    "in pthread_create %.1f us, in pthread_join %.1f us\n", micro(counts.running),
	    micro(counts.off_cpu), micro(counts.in_create), micro(counts.in_join));
	write_ready_summary(out, counts);
	// One CPU is named without a count, as "ran on CPU 3", because "1 CPU 3" would read badly. The
	// string that counted() returns lives until the fprintf is done, so its c_str() may be passed
	// here.
	if (!derived.cpus.empty())
		fprintf(out, "threadline: ran on %s %s\n",
		    derived.cpus.size() == 1 ? "CPU" : counted((long)derived.cpus.size(), "CPU",
		    "CPUs").c_str(), ranges(derived.cpus).c_str());
	if (counts.failed_creations > 0)
		fprintf(out, "threadline: %s\n", counted(counts.failed_creations,
		    "thread creation failed", "thread creations failed").c_str());
	// The second number counts only workers that printed, so silent ones do not dilute the share;
	// with none of them there is no line.
	if (counts.printing_workers > 0)
		fprintf(out, "threadline: %d of %d workers printed a line before their creator's "
		    "first line after pthread_create\n", counts.printed_before_creator,
		    counts.printing_workers);
	if (counts.mutexes > 0)
		fprintf(out, "threadline: %s, %s, %s, at most %s at once, waited %.1f us\n",
		    counted(counts.mutexes, "mutex", "mutexes").c_str(),
		    counted(counts.mutex_acquisitions, "acquisition", "acquisitions").c_str(),
		    counted(counts.failed_trylocks, "failed trylock", "failed trylocks").c_str(),
		    counted(counts.most_holders, "holder", "holders").c_str(),
		    micro(counts.in_state[ST_MUTEX]));
	write_wait_summary(out, counts);
	// Each part begins with ", " so that any of the three may come first or be missing.
	std::string ends;
	if (counts.cancels > 0)
		ends += ", " + counted(counts.cancels, "cancel", "cancels");
	if (counts.detaches > 0)
		ends += ", " + counted(counts.detaches, "detach", "detaches");
	if (counts.thread_exits > 0)
		ends += ", " + counted(counts.thread_exits, "pthread_exit", "pthread_exits");
	// Skips the two bytes of the first ", ": ", 2 cancels, 1 detach" is printed from the "2" on.
	// The test for an empty string must come first, or the pointer would pass its end.
	if (!ends.empty())
		fprintf(out, "threadline: %s\n", ends.c_str() + 2);
	write_output_summary(out, model.run());
	// For a fatal signal the mark's "object" is the signal number and not an object, and its
	// thread is used as the index into the derived threads.
	for (const Mark &mark : derived.fatal_signals)
		fprintf(out, "threadline: %s was struck by %s at %.1f us\n",
		    derived.threads[(size_t)mark.thread].name.c_str(),
		    signal_text((int)mark.object).c_str(), micro(mark.time));
	write_blind_spots(out, program, needed);
}
