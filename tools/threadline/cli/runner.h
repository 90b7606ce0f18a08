#ifndef RUNNER_H
#define RUNNER_H

/*
 * Running the program under the recorder, the way timeout(1) runs one:
 * the signals the user sends to threadline (SIGINT, SIGTERM, SIGHUP,
 * SIGQUIT) are passed on to the program, threadline waits for it, and
 * ends as it ended.
 */
#include <cstdint>
#include <string>

#include "reader/run.h"

/* Empty if the recorder can be loaded into the program; else why not. */
std::string why_not_traceable(const char *program);

struct TracedRun {
	int wait_status = 0;
	int exec_error = 0;	/* the program could not be run: errno of exec */
	uint64_t ended_at = 0;	/* CLOCK_MONOTONIC ns when it was seen to end */
	int transport = -1;	/* what the recorder wrote (transport.h) */
};

/*
 * Runs argv with the library preloaded, standard output and error as
 * they are, standard input from input_fd (read from its start) unless it
 * is -1; an empty library runs it untraced.  False, with the reason, if threadline itself failed.
 * The record has room for "capacity" bytes (the tests give less).
 */
bool run_traced(char **argv, const std::string &library, int input_fd,
    TracedRun &traced, std::string &error, uint64_t capacity = transport_capacity);

/* A signal that was passed on, or came between two runs: run no more. */
int stop_requested(void);

/*
 * After the runs: a signal that would end threadline removes the output
 * files not in place yet first, then ends it as it would have.
 */
void clean_up_on_signals(void);

/* Ends as the program ended: the same status, or the same signal. */
[[noreturn]] void end_like(int wait_status);

#endif
