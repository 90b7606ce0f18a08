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

#include "model/happens.h"
#include "reader/run.h"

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

/* The drawn orders of one run alone (find_orders_of_runs gives them too). */
RunOrders find_orders(const Run &run);

/* Everything derived from one run. */
struct Analysis {
	const Run *run = nullptr;
	Graph graph;
	Lines lines;
	Relation fixed, whole;	/* fixed edges only; all edges */
	bool has_whole = false, whole_differs = false;
	bool counted = true;	/* false: too many lines for clocks, windows only */
	std::string error;	/* why not counted */
};

/* A line's window in the output, and why. */
struct Bounds {
	Window window;
	std::string after_why, before_why;
};

/*
 * The orders of one or more runs of a program, numbered as in the
 * first: for its every line the window in the output that the fixed
 * order gives (fixed), and that this run's locks gave too (whole, empty
 * when no different); where each line came in each run (places, -1:
 * absent), which runs synchronized as the first (alike); what each run
 * contradicts of itself (faults, a fault of the recorder).  The counts
 * need the printed lines times the threads that printed them in clock
 * entries: beyond limit, only the windows are found.
 */
struct OrdersOfRuns {
	size_t runs = 0;
	Analysis first;
	std::vector<Bounds> fixed, whole;
	std::vector<std::vector<long>> places;
	std::vector<bool> alike;
	std::vector<std::vector<std::string>> faults;
	RunOrders drawn;	/* of the first run */
};

/* The runs must outlive the result, which points into the first. */
OrdersOfRuns find_orders_of_runs(const std::vector<Run> &runs, size_t limit = 200000000);

/* The fixed relation, or the whole one where this run's locks added to it. */
const Relation &whole_of(const Analysis &analysis);

/* Threads (columns) whose lines are never ordered with each other's, grouped. */
std::vector<std::vector<uint32_t>> free_groups(const Lines &lines, const Relation &relation);

/* cut[p]: nothing crosses between line p and p + 1 in any run. */
std::vector<bool> cuts_of(const Lines &lines, const Relation &relation);

/* Stretches of lines [first, last] between two cuts, free of each other. */
std::vector<std::pair<size_t, size_t>> free_stretches(const std::vector<bool> &cut,
    const std::vector<Bounds> &bounds);

/*
 * What a view says of a printed line on hover, by index in run.events
 * ("" for an event that is no line): "line 23 of the output, in every
 * run after line 22 (main created thread 1) and before line 24 (same
 * thread)", and what this run's locks added.
 */
std::vector<std::string> line_windows(const Run &run, const RunOrders &orders);

#endif
