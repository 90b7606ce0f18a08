#ifndef SVG_COLOURS_H
#define SVG_COLOURS_H

/* The colours of the picture (svg.cpp): its states, its marks, its CPUs. */
#include <cstddef>

#include "model/states.h"

const char *const state_colours[ST_KIND_COUNT] = {
	"#3b7dd8",	/* running */
	"#d5dbe1",	/* off CPU */
	"#2e9e5b",	/* creating */
	"#8e44ad",	/* joining */
	"#f5a623",	/* mutex */
	"#16a085",	/* condition */
	"#b8860b",	/* semaphore */
	"#e84393",	/* read-write lock */
	"#6d4c41",	/* barrier */
	"#f7dc6f",	/* asleep */
	"url(#unseen)",	/* no event since */
	"#a3b9d6",	/* ready, waiting for a CPU */
};
const char *const holding_colour = "#d0021b";
const char *const life_colour = "#7f8c8d";
const char *const line_colour = "#111111";
const char *const fatal_colour = "#e00000";
const char *const edge_colour = "#2c7fb8";	/* an order that holds in every run */
const char *const lock_edge_colour = "#e67e22";	/* this run's lock order */
/*
 * The stripes of the CPUs, chosen as far from every colour above, and
 * from each other, as eight colours can be (CIEDE2000, the difference
 * as the eye sees it), so that no stripe reads as a state, a lock or a
 * signal: views_test holds them to it.  More CPUs take them again; the
 * stripe carries its CPU's number where it is wide enough.
 */
const size_t cpu_colour_count = 8;
const char *const cpu_colours[cpu_colour_count] = {
	"#445500", "#ff88ff", "#000044", "#00ffdd", "#990044", "#ffbbaa", "#88cc00", "#005566",
};

#endif
