/*
 * Moves the runs into the model before deriving states, orders and windows, because the orders
 * point into the runs kept there.
 */
#include "model/model.h"

Model build_model(std::vector<Run> runs, bool with_orders, size_t limit)
{
	Model model;

	model.runs = std::move(runs);
	model.states = derive(model.run());
	model.has_orders = with_orders;
	if (with_orders) {
		model.orders = find_orders_of_runs(model.runs, limit);
		model.windows = line_windows(model.run(), model.orders.drawn);
	} else {
		model.windows.assign(model.run().events.size(), std::string());
	}
	return model;
}
