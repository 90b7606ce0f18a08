#ifndef ORDERS_H
#define ORDERS_H

/*
 * Which orders of the printed lines the synchronization of a run forces,
 * and which are left to the scheduler (orders.cpp, over happens.h).
 */
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/run.h"

/*
 * For every printed line of the first run, its window in the output and
 * why, then what never moves and what may; with more than one run, the
 * places seen in all of them and the claims that another run
 * contradicted, withdrawn.  Returns false if a pair of lines came in an
 * order the synchronization forbids (a fault of the recorder).  Lines
 * are compared pair by pair between runs only if their clocks take no
 * more than limit entries.
 */
bool write_orders(FILE *out, const std::vector<Run> &runs, size_t limit = 50000000);

/*
 * The same, saying of what held in every run held_words in place of
 * "in all K runs": "proven in all 24 runs explored" when the runs are
 * every schedule the program has, "in all 200 runs sampled" otherwise.
 */
bool write_orders(FILE *out, const std::vector<Run> &runs, const std::string &held_words,
    size_t limit = 50000000);

/*
 * What held in every one of several runs of one program, for the lines
 * of the first: a line is the same line in another run if the thread
 * of the same role printed the same text, as often before (roles:
 * "main", "main.2" for main's second thread, "main.2.1" for the first
 * that one made), whatever the threads' numbers.
 */
struct OrdersInRuns {
	size_t runs = 0;
	std::vector<std::string> role;	/* per line of run 1: its thread's role */
	std::vector<std::vector<long>> places;	/* per run, per line: 0-based, -1 absent */
	std::vector<size_t> ways;	/* per line: the texts its thread's same line had */
	std::vector<bool> same_place;	/* per line: at its place of run 1 in every run */
	/* Per line: the latest line before it in every run, the earliest after; -1, lines: none. */
	std::vector<long> after, before;
	bool compared = true;	/* false: too many lines for after and before */
	bool held(size_t a, size_t b) const;	/* line a came before line b in every run */
};

/* At most limit comparisons of two lines over the runs. */
OrdersInRuns orders_in_all(const std::vector<Run> &runs, size_t limit = 200000000);

/* What the views draw of the orders of one run. */
struct LineWindow {
	size_t event;		/* the line's index in run.events */
	bool settled;		/* false: it depends on this run (depends says why),
				   and only the run_ bounds are known */
	std::string depends;
	size_t after;		/* the place in the output (from 1) of the line it
				   follows in every run with these lines; 0: none */
	size_t before;		/* ... that it precedes; lines + 1: none */
	std::string after_why, before_why;
	/* Tighter bounds that only this run's lock order gave, or as above. */
	size_t run_after, run_before;
	std::string run_after_why, run_before_why;
};

struct OrderEdge {
	size_t from, to;	/* indices in run.events */
	bool fixed;		/* true: in every run with these lines; false: this run's */
	const char *kind;	/* "create", "join", "barrier", "mutex", "rwlock", "semaphore" */
	std::string what;	/* "main created thread 1", "mutex 1 released by ..." */
};

struct RunOrders {
	std::vector<LineWindow> lines;	/* in output order */
	std::vector<OrderEdge> edges;	/* the synchronization between threads */
};

RunOrders find_orders(const Run &run);

/*
 * What a view says of a printed line on hover, by index in run.events
 * ("" for an event that is no line): "line 23 of the output, in every
 * run with these lines after line 22 (main created thread 1) and before
 * line 24 (same thread)", and what this run's locks added.
 */
std::vector<std::string> line_windows(const Run &run, const RunOrders &orders);

#endif
