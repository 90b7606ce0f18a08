#ifndef MODEL_H
#define MODEL_H

/*
 * The one model of a run that every view reads: the runs as they were
 * recorded (the first is the one shown), the states of its threads, the
 * orders of its printed lines, and what each line's hover says of its
 * place in the output.  build_model derives all of it once; a view
 * derives nothing again.
 */
#include <string>
#include <vector>

#include "model/orders.h"
#include "model/states.h"
#include "reader/run.h"

struct Model {
	std::vector<Run> runs;		/* at least one */
	Derived states;			/* of the first run */
	bool has_orders = false;
	OrdersOfRuns orders;		/* of all runs, if has_orders */
	std::vector<std::string> windows;	/* by event of the first run: a line's
						   place in words, else "" */

	const Run &run() const { return runs.front(); }

	/* The orders point into runs: a model is moved, never copied. */
	Model() = default;
	Model(Model &&) = default;
	Model &operator=(Model &&) = default;
	Model(const Model &) = delete;
	Model &operator=(const Model &) = delete;
};

/*
 * The model of runs (not empty).  The orders are found only with
 * with_orders; limit is find_orders_of_runs's.
 */
Model build_model(std::vector<Run> runs, bool with_orders, size_t limit = most_clocks_kept);

#endif
