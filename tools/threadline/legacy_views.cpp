/*
 * The orders of orders.h, for now, until orders.cpp takes their place.
 */
#include "orders.h"

bool write_orders(FILE *out, const std::vector<Run> &runs)
{
	fprintf(out, "threadline: the orders of %zu run%s are not worked out in this build\n",
	    runs.size(), runs.size() == 1 ? "" : "s");
	return true;
}
