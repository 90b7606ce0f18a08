#ifndef HAPPENS_H
#define HAPPENS_H

/*
 * The happens-before relation over the events of one Run (events.h),
 * as far as the synchronization the recorder saw forces it, and what
 * it says of the printed lines (happens.cpp).
 *
 * Two strengths of order are kept apart:
 * - a fixed order holds in every run in which the threads make the same
 *   calls: program order within a thread, a creation before everything
 *   the new thread does, a thread's end before the join that waited for
 *   it, and the rounds of a barrier that the same threads pass each time;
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
#include <vector>

#include "model/names.h"
#include "reader/run.h"

enum EdgeKind : uint8_t {
	EDGE_CREATE,	/* pthread_create entered, to the new thread's first event */
	EDGE_JOIN,	/* the thread's last event, to the join that waited for it */
	EDGE_BARRIER,	/* a wait of a round to the round, the round to a pass */
	EDGE_MUTEX,	/* a release to the next acquisition */
	EDGE_RWLOCK,	/* a release to an acquisition it had to wait for */
	EDGE_SEMAPHORE,	/* a post to the wait that took it */
};

/* From one node to another; a node is an event, or a barrier's round. */
struct Edge {
	uint32_t from;
	uint32_t to;
	EdgeKind kind;
	bool fixed;		/* holds in every run (see above) */
	uint64_t object;	/* the thread, mutex, barrier, ... */
};

struct Graph {
	const Run *run = nullptr;
	size_t events = 0;		/* nodes 0 .. events-1 are run->events */
	std::vector<uint64_t> round_object;	/* node events + i: barrier round i */
	std::vector<int32_t> previous;	/* the same thread's event before, or -1 */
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
	std::vector<uint32_t> index;	/* its place among its thread's lines */
	std::vector<uint32_t> column;	/* its thread's column in the clocks */
	std::vector<int32_t> column_thread;	/* the thread of each column */
	std::vector<std::vector<uint32_t>> of_column;	/* the lines of each, in order */
	size_t size() const { return event.size(); }
};

/*
 * clock[l * stride + c]: how many lines of column c happen before line
 * l or are l; line a (column c) happens before line b if and only if
 * b's count for c is above a's index.  After the columns of the lines,
 * one bit per thread (at its last event), set in the clock of a line
 * that comes after that end: clocks take the greatest count, and either
 * bit.
 */
struct Relation {
	bool fixed_only = true;
	size_t columns = 0;		/* of lines */
	size_t stride = 0;		/* of lines, then of ends */
	std::vector<int32_t> end_thread;	/* the thread of end column columns + i */
	std::vector<uint32_t> clock;	/* empty if there were too many to count */
	std::vector<long> last_before;	/* per line: the latest line before it, or -1 */
	std::vector<long> first_after;	/* per line: the earliest line after it, or lines */
	std::vector<uint32_t> rank;	/* per node: its place in a topological order */
	bool acyclic = true;
	bool before(const Lines &lines, size_t a, size_t b) const
	{
		return a != b && clock[b * stride + lines.column[a]] > lines.index[a];
	}
	/* The threads whose end line l comes after. */
	std::vector<int32_t> ended_before(size_t line) const;
};

/* The window of line l: 0-based lines, -1 or lines.size() when there is none. */
struct Window {
	long after = -1;
	long before = 0;
	size_t predecessors = 0;
};

Graph build_graph(const Run &run);
Lines find_lines(const Run &run);

/*
 * The relation over the lines, of fixed edges only or of all.  Each
 * line's window and the order of the nodes are always found; false in
 * error, with no clocks, if these would need more than limit entries.
 */
bool relate(const Graph &graph, const Lines &lines, bool fixed_only,
    Relation &relation, std::string &error, size_t limit = 200000000);

Window window_of(const Lines &lines, const Relation &relation, size_t line);

/*
 * Why line a happens before line b: "same thread", or the edges of one
 * path between them with the fewest edges between threads, in words.
 */
struct PathScratch {
	std::vector<uint32_t> stamp, cost, toward;
	std::vector<long> via;		/* -1: the previous event; else an edge */
	uint32_t generation = 0;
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

/* Pairs of lines in an order that their own run's relation forbids. */
std::vector<std::string> order_faults(const Lines &lines, const Relation &relation);

#endif
