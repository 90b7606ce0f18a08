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
 * positions seen in all of them.  Returns false if a pair of lines came
 * in an order the synchronization forbids (a fault of the recorder).
 * The counts (what never moves, the free pairs) need the printed lines
 * times the threads that printed them in clock entries: beyond limit,
 * only the windows are shown.
 */
bool write_orders(FILE *out, const std::vector<Run> &runs, size_t limit = 200000000);

/* What the views draw of the orders of one run. */
struct LineWindow {
	size_t event;		/* the line's index in run.events */
	size_t after;		/* the place in the output (from 1) of the line it
				   follows in every run; 0: none */
	size_t before;		/* ... that it precedes; lines + 1: none */
	std::string after_why, before_why;
	/* Tighter bounds that only this run's lock order gave, or as above. */
	size_t run_after, run_before;
	std::string run_after_why, run_before_why;
};

struct OrderEdge {
	size_t from, to;	/* indices in run.events */
	bool fixed;		/* true: in every run; false: this run's lock order */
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
 * run after line 22 (main created thread 1) and before line 24 (same
 * thread)", and what this run's locks added.
 */
std::vector<std::string> line_windows(const Run &run, const RunOrders &orders);

#endif
