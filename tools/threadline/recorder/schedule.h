#ifndef RECORDER_SCHEDULE_H
#define RECORDER_SCHEDULE_H

/*
 * The scheduler of threadline --explore inside the program
 * (wire/schedule.h): with THREADLINE_EXPLORE set, every choice point
 * stops the calling thread until threadline lets it go on, so that one
 * thread runs at a time, in the order threadline picks.
 *
 * The interposers call in here behind "if (scheduling)": record() for
 * the events that take effect after the choice (a lock asked for, a
 * post, a creation begun), and a few entries for the calls that must be
 * decided before they are made (trylocks) or that threadline carries out
 * itself (condition waits, barriers, sleeps).
 */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "wire/schedule.h"
#include "wire/wire.h"

namespace recorder {

extern bool scheduling;

/* Called once the recorder runs: maps the schedule, if there is one. */
void start_scheduling(void);

/* The process took its snapshot: it runs the runs, and threads may be made. */
bool serving_runs(void);

/* The memory shared with threadline, once scheduling. */
ScheduleShared *schedule_shared(void);

/*
 * The calling thread stops here until threadline picks it; returns the
 * result threadline decided for the call (a trylock's, a barrier's).
 */
int64_t choice_point(ChoiceKind kind, uint64_t object = 0, uint64_t other = 0, uint64_t value = 0);

/* The choice point of an event about to be recorded, if it is one. */
void schedule_event(EventKind kind, uint64_t object, uint64_t other, int32_t result);

/* The choice points of the calls decided before they are made. */
void schedule_mutex_trylock(const void *mutex);
void schedule_sem_trywait(void *semaphore);
void schedule_rwlock_trylock(const void *lock, int mode);
void schedule_output(const char *text, size_t length, const char *suffix = nullptr);

/* The calls threadline carries out: they stand for the real ones. */
int schedule_cond_wait(void *cond, void *mutex);
int schedule_barrier_wait(pthread_barrier_t *barrier);

} /* namespace recorder */

#endif
