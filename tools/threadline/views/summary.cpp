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
	fprintf(out, "threadline: not seen: atomic operations, C++20 latches and barriers, "
	    "OpenMP's synchronization, futexes called directly\n");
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
	fprintf(out, "threadline: on a CPU %.1f us, off a CPU %.1f us (all threads added up); "
	    "in pthread_create %.1f us, in pthread_join %.1f us\n", micro(counts.running),
	    micro(counts.off_cpu), micro(counts.in_create), micro(counts.in_join));
	if (!derived.cpus.empty())
		fprintf(out, "threadline: ran on %s %s\n",
		    derived.cpus.size() == 1 ? "CPU" : counted((long)derived.cpus.size(), "CPU",
		    "CPUs").c_str(), ranges(derived.cpus).c_str());
	if (counts.failed_creations > 0)
		fprintf(out, "threadline: %s\n", counted(counts.failed_creations,
		    "thread creation failed", "thread creations failed").c_str());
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
	if (counts.barrier_waits > 0)
		fprintf(out, "threadline: %s, waited %.1f us\n",
		    counted(counts.barrier_waits, "barrier wait", "barrier waits").c_str(),
		    micro(counts.in_state[ST_BARRIER]));
	if (counts.sleeps > 0)
		fprintf(out, "threadline: %s, asleep %.1f us\n",
		    counted(counts.sleeps, "sleep", "sleeps").c_str(),
		    micro(counts.in_state[ST_SLEEP]));
	std::string ends;
	if (counts.cancels > 0)
		ends += ", " + counted(counts.cancels, "cancel", "cancels");
	if (counts.detaches > 0)
		ends += ", " + counted(counts.detaches, "detach", "detaches");
	if (counts.thread_exits > 0)
		ends += ", " + counted(counts.thread_exits, "pthread_exit", "pthread_exits");
	if (!ends.empty())
		fprintf(out, "threadline: %s\n", ends.c_str() + 2);
	for (const Mark &mark : derived.fatal_signals)
		fprintf(out, "threadline: %s was struck by %s at %.1f us\n",
		    derived.threads[(size_t)mark.thread].name.c_str(),
		    signal_text((int)mark.object).c_str(), micro(mark.time));
	write_blind_spots(out, program, needed);
}
