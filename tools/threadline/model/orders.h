#ifndef ORDERS_H
#define ORDERS_H

/*
 * Which orders of the printed lines the synchronization of a run forces,
 * which are left to the scheduler, and how far each holds (orders.cpp,
 * over happens.h); the --orders text is a view of it
 * (views/orders_text.cpp).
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
	const char *kind;	/* "create", "join", "barrier", "mutex", "rwlock", "semaphore", "signal" */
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
};

/* A line's window in the output, and why. */
struct Bounds {
	Window window;
	std::string after_why, before_why;
};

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

/*
 * The orders of one or more runs of a program, numbered as in the
 * first: for its every line the window in the output that holds in
 * every run with these lines (the fixed order, for a settled line) or
 * in this run (all of it, for a line that depends on this run), and
 * for a settled line what this run's locks added (more, empty when
 * nothing); with more runs, what held in all of them and each bound
 * that a run contradicted; what each run contradicts of itself (faults,
 * a fault of the recorder).  Lines are compared pair by pair between
 * runs only if their clocks take no more than limit entries.
 */
struct OrdersOfRuns {
	size_t runs = 0;
	Analysis first;
	std::vector<Bounds> bounds, more;
	OrdersInRuns held;			/* with more than one run */
	std::string held_words;			/* "in all 5 runs", or as given */
	std::vector<std::string> after_withdrawn, before_withdrawn;	/* "run 3", or "" */
	std::vector<std::vector<std::string>> faults;
	RunOrders drawn;	/* of the first run */
};

/*
 * The runs must outlive the result, which points into the first.
 * held_words, if given, says what held in every run in place of "in
 * all K runs": "proven in all 24 runs explored" when the runs are every
 * schedule the program has, "in all 200 runs sampled" otherwise.
 */
OrdersOfRuns find_orders_of_runs(const std::vector<Run> &runs, size_t limit = most_clocks_kept,
    const std::string &held_words = "");

/* The fixed relation, or the whole one where this run's locks added to it. */
const Relation &whole_of(const Analysis &analysis);

/*
 * Threads (columns) whose lines are never ordered with each other's,
 * grouped: each joins the first group that holds none it is ordered with.
 */
std::vector<std::vector<uint32_t>> free_groups(const Relation &relation);

/* cut[p]: nothing crosses between line p and p + 1 in any run with these lines. */
std::vector<bool> cuts_of(const Relation &relation);

/* Stretches of lines [first, last] between two cuts, free of each other. */
std::vector<std::pair<size_t, size_t>> free_stretches(const std::vector<bool> &cut,
    const Relation &relation);

/*
 * What a view says of a printed line on hover, by index in run.events
 * ("" for an event that is no line): "line 23 of the output, in every
 * run with these lines after line 22 (main created thread 1) and before
 * line 24 (same thread)", and what this run's locks added.
 */
std::vector<std::string> line_windows(const Run &run, const RunOrders &orders);

#endif
