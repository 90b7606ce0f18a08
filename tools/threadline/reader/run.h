#ifndef THREADLINE_RUN_H
#define THREADLINE_RUN_H

/*
 * One traced run as threadline reads it back from the wire (wire/wire.h):
 * its threads and its events in order.  Everything else (the states,
 * the orders, every view) is derived from a Run alone.
 *
 * Threads are numbered in the order the recorder first met them: 0 is
 * the main thread, then each thread made by pthread_create or
 * thrd_create takes the next number as its creation starts; a thread
 * that the program did not make itself (a library's) takes the next one
 * when it first does something recorded.
 *
 * Objects (mutexes, condition variables, semaphores, read-write locks,
 * barriers) are numbered 1, 2, ... per kind of object, in order of first
 * use; for the thread events, "object" is a thread number.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "wire/wire.h"

/* The name of a kind in the text and JSON views: "create-begin", ... */
const char *event_name(EventKind kind);

struct Event : EventRecord {
	std::string text;	/* EV_LINE: the bytes, line feed included if any */
};

struct ThreadInfo {
	int32_t thread = 0;
	int32_t creator = -1;	/* the thread that created it, -1 if none */
	std::string role;	/* "main", "worker" (made by the program), "other" */
	std::string routine;	/* the function it started in, if known: "sort" */
};

struct Run {
	std::string title;		/* the command line */
	std::vector<ThreadInfo> threads;	/* by thread number */
	std::vector<Event> events;	/* all of them, in order of "order",
					   but for the samples: */
	std::vector<Event> samples;	/* EV_CPU_SAMPLE, in order: the CPU
					   clocks read between the events */
	uint64_t end_time = 0;		/* ns: when the process was last seen */
	int wait_status = 0;		/* as waitpid(2) gave it */
	uint64_t dropped = 0;		/* events lost for want of room */
	uint64_t child_output = 0;	/* bytes child processes wrote to
					   standard output, not recorded */
	bool cut_short = false;		/* the process ended without its exit
					   processing: killed, crashed */
};

#endif
