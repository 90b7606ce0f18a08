#ifndef HAPPENS_H
#define HAPPENS_H

/*
 * The happens-before relation over the events of one Run (events.h),
 * as far as the synchronization the recorder saw forces it, and what
 * it says of the printed lines (happens.cpp).
 *
 * Two strengths of order are kept apart:
 * - a fixed order holds in every run with these lines, that is in which
 *   the threads print the same lines and make the same calls: program
 *   order within a thread, a creation before everything the new thread
 *   does, a thread's end before the join that waited for it, the rounds
 *   of a barrier that the same threads pass each time, and a wait on a
 *   semaphore after the post that its count needed;
 * - a run's order adds what came of the race for a lock in this run: a
 *   mutex or read-write lock released before its next acquisition, a
 *   semaphore posted before the wait that took it.  Another run may
 *   see the lock taken the other way round, and then the other order.
 * Condition variables add no order of their own: a wakeup may be
 * spurious or come from another signal, and a woken wait takes its
 * mutex back after the release that preceded it, which is a lock edge.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/names.h"
#include "reader/run.h"

enum EdgeKind : uint8_t {
	EDGE_CREATE,	/* pthread_create entered, to the new thread's first event */
	EDGE_JOIN,	/* the thread's last event, to the join that waited for it */
	EDGE_BARRIER,	/* a wait of a round to the round, the round to a pass */
	EDGE_MUTEX,	/* a release to the next acquisition */
	EDGE_RWLOCK,	/* a release to an acquisition it had to wait for */
	EDGE_SEMAPHORE,	/* a post to the wait that took it, or that needed it */
	EDGE_SIGNAL,	/* a handler set, to a run of a handler for that signal */
};

/* From one node to another; a node is an event, or a barrier's round. */
struct Edge {
	uint32_t from;
	uint32_t to;
	EdgeKind kind;
	bool fixed;		/* holds in every run with these lines (see above) */
	uint64_t object;	/* the thread, mutex, barrier, ... */
};

struct Graph {
	const Run *run = nullptr;
	size_t events = 0;		/* nodes 0 .. events-1 are run->events */
	std::vector<uint64_t> round_object;	/* node events + i: barrier round i */
	/*
	 * The same thread's event before, or -1.  A signal handler's events
	 * are a thread of their own: they follow each other, and neither
	 * what the thread did before the signal came nor what it did after.
	 */
	std::vector<int32_t> previous;
	std::vector<uint8_t> in_handler;	/* per event: run by a signal handler */
	/*
	 * Per thread, the first event whose outcome this run's timing
	 * decided (a lock taken in a race, a wakeup, a try), or -1: what
	 * the thread did from there on may differ in another run.
	 */
	std::vector<long> unsettled_at;
	std::vector<long> creation;	/* per thread: its pthread_create's edge, or -1 */
	long handler_set = -1;		/* the first EV_SIGNAL_SET, or -1 */
	std::vector<long> joined;	/* per thread: the first join's edge, or -1 */
	std::vector<long> last_event;	/* per thread: its last event outside a handler */
	std::vector<Edge> edges;
	std::vector<uint32_t> in_begin;	/* edges into node n: in_edges[in_begin[n] ..] */
	std::vector<uint32_t> in_edges;
	std::vector<std::string> faults;	/* what contradicts itself in the run */
	size_t nodes() const { return events + round_object.size(); }
};

/* The printed lines of a run, in output order. */
struct Lines {
	std::vector<uint32_t> event;	/* index in run.events */
	std::vector<int32_t> thread;
	std::vector<uint32_t> index;	/* its place among its column's lines */
	/* Its column: its thread's, or with settle_lines, its handler's run's. */
	std::vector<uint32_t> column;
	std::vector<int32_t> column_thread;	/* the thread of each column */
	std::vector<std::vector<uint32_t>> of_column;	/* the lines of each, in order */
	/*
	 * Per line: the event that makes it depend on this run (see
	 * Graph::unsettled_at; a signal handler's entry), or -1 when it is
	 * settled: printed in every run with the same calls.
	 */
	std::vector<long> unsettled_by;
	bool settled(size_t line) const { return unsettled_by.empty() || unsettled_by[line] < 0; }
	size_t size() const { return event.size(); }
};

/*
 * The relation over the lines, found along one topological order of
 * the graph with a sparse clock per thread (the lines of each thread
 * seen, and the threads whose end was seen), so that what is kept is
 * in proportion to what each clock learnt, not lines times threads.
 * Of each line only numbers are kept: how many lines come before it,
 * how many of them are settled, how many threads ended before it, and
 * the first line of the output that does not come before it.
 */
struct Relation {
	bool fixed_only = true;
	size_t columns = 0;
	size_t threads_ending = 0;	/* threads with a last event */
	std::vector<uint32_t> predecessors;	/* per line */
	std::vector<uint32_t> settled_predecessors;	/* per line: settled ones */
	std::vector<uint32_t> ends_before;	/* per line: threads ended before it */
	std::vector<uint32_t> first_free;	/* per line: the first line not before it
						   (itself if all before it are) */
	std::vector<long> last_before;	/* per line: the latest line before it, or -1 */
	std::vector<long> first_after;	/* per line: the earliest line after it, or lines */
	/* Per column: the columns some of whose lines are ordered with some of its. */
	std::vector<std::vector<uint32_t>> ordered_with;
	/* Per column, its lines before the first handler was set (none set: empty). */
	std::unordered_map<uint32_t, uint32_t> before_handlers;
	std::vector<uint32_t> rank;	/* per node: its place in a topological order */
	bool acyclic = true;
	/*
	 * clock[l * columns + c]: how many lines of column c come before
	 * line l or are l; kept only when asked for (pair by pair checks).
	 */
	std::vector<uint32_t> clock;
	bool before(const Lines &lines, size_t a, size_t b) const
	{
		return a != b && clock[b * columns + lines.column[a]] > lines.index[a];
	}
};

/* The window of line l: 0-based lines, -1 or lines.size() when there is none. */
struct Window {
	long after = -1;
	long before = 0;
	size_t predecessors = 0;
};

Graph build_graph(const Run &run);
Lines find_lines(const Run &run);

/* Marks the lines that depend on this run (Lines::unsettled_by). */
void settle_lines(const Graph &graph, Lines &lines);

/* The most clock entries kept by default: 200 MB of them. */
const size_t most_clocks_kept = 50000000;

/*
 * The relation over the lines, of fixed edges only or of all.  The
 * dense clocks (Relation::clock) are kept when they hold no more than
 * keep_clocks entries; false, with an error, if the clocks could not be
 * found (never, short of memory).
 */
bool relate(const Graph &graph, const Lines &lines, bool fixed_only,
    Relation &relation, std::string &error, size_t keep_clocks = most_clocks_kept);

Window window_of(const Lines &lines, const Relation &relation, size_t line);

/*
 * Why line a happens before line b: "same thread", or the edges of one
 * path between them with the fewest edges between threads, in words.
 */
struct PathScratch {
	std::vector<uint32_t> stamp, cost, toward;
	std::vector<long> via;		/* -1: the previous event; else an edge */
	uint32_t generation = 0;
	std::vector<std::string> edge_words;	/* per edge, once found ("": not yet) */
};
std::string why_before(const Graph &graph, const Lines &lines,
    const Relation &relation, size_t a, size_t b, PathScratch &scratch);

/*
 * An edge in words: "main created thread 3", "mutex 1 released by
 * thread 2, taken by thread 4"; a barrier's edge into a round, with the
 * edge out of it in then, as one step: "thread 4 waited at barrier 1
 * for thread 2".
 */
std::string edge_words(const Run &run, const Edge &edge, const Edge *then);

/* Why a line depends on this run, in words: "thread 2 took mutex 1 in a race". */
std::string unsettled_words(const Run &run, const Lines &lines, size_t line);

/* Pairs of lines in an order that their own run's relation forbids. */
std::vector<std::string> order_faults(const Lines &lines, const Relation &relation);

#endif
