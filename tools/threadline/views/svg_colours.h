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
};
const char *const holding_colour = "#d0021b";
const char *const life_colour = "#7f8c8d";
const char *const line_colour = "#111111";
const char *const fatal_colour = "#e00000";
const char *const edge_colour = "#2c7fb8";	/* an order that holds in every run */
const char *const lock_edge_colour = "#e67e22";	/* this run's lock order */
/*
 * The stripes of the CPUs, chosen far from every colour above (and from
 * each other) in CIELAB, so that no stripe reads as a state, a lock or
 * a signal: views_test holds them to it.
 */
const size_t cpu_colour_count = 16;
const char *const cpu_colours[cpu_colour_count] = {
	"#00ff00", "#0000ff", "#771100", "#44eeff", "#ff99ff", "#ffdd11",
	"#005500", "#000044", "#ffccaa", "#aaff99", "#005566", "#0066ee",
	"#ff00ff", "#ff0066", "#880055", "#aabbff",
};

#endif
