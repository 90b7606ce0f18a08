#ifndef THREADLINE_CLI_EXPLORE_H
#define THREADLINE_CLI_EXPLORE_H

/*
 * threadline --explore and --replay: the program run one thread at a
 * time, in schedules that threadline picks (model/explore.h), each run a
 * fork of the program stopped at its first choice point.
 */
#include <string>

#include "cli/runner.h"

struct ExploreOptions {
	long budget = 0;		/* runs at most; 0: the default */
	std::string report;		/* the JSON report's file, if any */
	bool spurious = true;		/* condition waits may wake on nothing */
	bool orders = false;		/* --orders from every run */
};

/*
 * The options --explore, --replay SCHEDULE, --budget N, --report FILE and
 * --no-spurious (getopt's option letters e, p, b, R, n); false, with the
 * reason said, for an argument that is not one.
 */
bool parse_explore_option(int option, const char *argument, bool &explore, std::string &replay,
    ExploreOptions &options);

/* Explores argv's runs, reports on standard error (and in the report); returns the status. */
int explore_main(char **argv, const std::string &library, const ExploreOptions &options);

/*
 * Runs argv once in the schedule given, standard output as it is, and
 * leaves what the recorder wrote in traced.transport, as run_traced does.
 */
bool replay_traced(const std::string &schedule, char **argv, const std::string &library,
    int input_fd, TracedRun &traced, std::string &error);

/* The replayed run ended in a deadlock (threadline named it and ended the program). */
bool replay_deadlocked(void);

#endif
