#ifndef SAVED_RUN_H
#define SAVED_RUN_H

/*
 * A saved run: the runs of one command, as JSON, written by --save and
 * read back by --load, so that every view can be made again without
 * running anything (docs/saved-runs.md describes the form).  A file to
 * be loaded is anyone's: nothing in it is trusted.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "reader/run.h"

/* The form's version; a file of another is refused. */
const int saved_run_version = 1;

/* Writes runs to out as a saved run. */
void write_saved_runs(FILE *out, const std::vector<Run> &runs);

/*
 * Reads a saved run from text into runs (at least one).  False, with
 * the reason in error, when it is not one: not JSON, another version, a
 * field missing or out of range, events out of order, a thread that is
 * not in its list.
 */
bool read_saved_runs(const std::string &text, std::vector<Run> &runs, std::string &error);

/*
 * Bytes as a JSON string holds them: each byte the character of its
 * number (ISO 8859-1), in UTF-8, so that any bytes, UTF-8 or not, come
 * back as they were.
 */
std::string bytes_as_characters(const std::string &bytes);

#endif
