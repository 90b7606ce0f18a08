#ifndef VIEWS_H
#define VIEWS_H

/*
 * What threadline shows of a run: each view in a file of its own, each
 * reading the one model of the run (model/model.h), never deriving
 * anything again, never reading another view's output.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "model/model.h"

/* The summary, as lines "threadline: ..." (summary.cpp). */
void write_summary(FILE *out, const Model &model);

/* The picture (svg.cpp). */
void write_svg(FILE *out, const Model &model);

/* The Chrome trace-event format, for Perfetto and chrome://tracing (json.cpp). */
void write_json(FILE *out, const Model &model);

/* One line per event in time order (text.cpp). */
void write_text(FILE *out, const Model &model);

/*
 * The --orders text (orders_text.cpp): for every printed line of the
 * first run, its window in the output and why, then what never moves
 * and what may; with more than one run, the positions seen in all of
 * them.  Returns false if a pair of lines came in an order the
 * synchronization forbids (a fault of the recorder).
 */
bool write_orders(FILE *out, const OrdersOfRuns &orders);

/* The same of a model found with its orders. */
bool write_orders(FILE *out, const Model &model);

/*
 * The same of runs, found here; held_words, if given, says what held in
 * all of them ("proven in all 24 runs explored", see find_orders_of_runs).
 */
bool write_orders(FILE *out, const std::vector<Run> &runs, const std::string &held_words = "");

#endif
