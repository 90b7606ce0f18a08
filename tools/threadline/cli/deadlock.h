#ifndef DEADLOCK_H
#define DEADLOCK_H

/*
 * Watching a running program for a deadlock: every thread it has is
 * asleep in the kernel (/proc/PID/task/TID/stat), no event has come for
 * a while, and the recorder's events say that each live thread is
 * blocked in a recorded wait that no other thread can end: a mutex whose
 * holder waits too, a join of a thread that waits, a condition,
 * semaphore or barrier that no thread is left to post or reach.  A
 * thread that sleeps, reads its input or is inside a call that is not
 * recorded is never taken for a deadlocked one.
 */
#include <string>
#include <sys/types.h>

struct DeadlockWatch {
	std::string program;	/* as the messages name it */
	bool found = false;	/* and the program was ended */
	size_t events_seen = (size_t)-1;	/* at the last look, all asleep */
};

/*
 * A RunWatch (runner.h): looks at the program once; on a deadlock says
 * so on standard error, with the wait-for cycle and each mutex's
 * holder, and ends the program with SIGKILL.
 */
bool watch_for_deadlock(void *watch, pid_t program, int transport);

#endif
