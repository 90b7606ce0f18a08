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
#include <vector>
#include <sys/types.h>

#include "reader/run.h"

/* The file execvp would run, or the name itself. */
std::string find_in_path(const char *program);

/* The monotonic clock, in ns. */
uint64_t monotonic_now(void);

/*
 * The errno of a failed exec that a child wrote into the pipe report
 * before it ended, or 0 if it ran.
 */
int exec_error_of(int report);

/*
 * Opens /dev/null on each of descriptors 0 to 2 that is closed, before
 * threadline opens anything, so that no file of its own takes their
 * place; the program still finds them closed.  Also makes a file that
 * outgrows its limit (SIGXFSZ) an error to report.
 */
void hold_standard_descriptors(void);

/* True if descriptor fd (0 to 2) was closed when threadline started. */
bool was_closed(int fd);

/* Empty if the recorder can be loaded into the program; else why not. */
std::string why_not_traceable(const char *program);

/* The libraries the program's file needs (DT_NEEDED), found as exec finds it. */
std::vector<std::string> libraries_needed(const char *program);

struct TracedRun {
	int wait_status = 0;
	int exec_error = 0;	/* the program could not be run: errno of exec */
	uint64_t ended_at = 0;	/* CLOCK_MONOTONIC ns when it was seen to end */
	int transport = -1;	/* what the recorder wrote (transport.h) */
};

/*
 * Standard input streamed to a run as it comes, while a copy is kept in
 * "copy" (a memory file) for the runs after it, up to "bound" bytes.
 * Once the run ends, too_long says the input went past the bound, and
 * error (if not empty) why the input could not be read or kept.
 */
struct InputFeed {
	int copy = -1;
	uint64_t bound = 0;
	uint64_t kept = 0;
	bool too_long = false;
	std::string error;
};

/*
 * Called about every 100 ms while the program runs, with its process
 * and the transport; true if it ended the program.
 */
typedef bool (*RunWatch)(void *context, pid_t program, int transport);

/*
 * Runs argv with the library preloaded, standard output and error as
 * they are; standard input from input_fd unless it is -1, or fed from
 * threadline's own through "feed" if it is not null.  An empty library
 * runs it untraced.  watch (if not null) looks at the running program.
 * False, with the reason, if threadline itself failed.  The record has
 * room for "capacity" bytes (the tests give less).
 */
bool run_traced(char **argv, const std::string &library, int input_fd, InputFeed *feed,
    RunWatch watch, void *watch_context, TracedRun &traced, std::string &error,
    uint64_t capacity = transport_capacity);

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
