#ifndef ORDERS_H
#define ORDERS_H

/*
 * Which orders of the printed lines the synchronization of a run forces,
 * and which are left to the scheduler (orders.cpp).
 */
#include <cstdio>
#include <vector>

#include "events.h"

/*
 * For every printed line of the first run, its window in the output and
 * why, then what never moves and what may; with more than one run, the
 * positions seen in all of them.  Returns false if a pair of lines came
 * in an order the synchronization forbids (a fault of the recorder).
 */
bool write_orders(FILE *out, const std::vector<Run> &runs);

#endif
