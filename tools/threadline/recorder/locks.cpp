/*
 * The interposers of libthreadline.so for locks and waits: mutexes
 * (POSIX and C11), condition variables, semaphores, read-write locks,
 * barriers, one-time initialisations (pthread_once, call_once), spin
 * locks and sleeps.
 *
 * Each event takes its order where it takes effect: an acquisition after
 * the real call returned, a release before the real one runs, a signal
 * or post before it is made, the end of a wait after it returned.  So the
 * holds recorded lie within the real ones and never overlap where the
 * real ones do not.
 *
 * Only the program's own mutex calls are recorded: the libraries' (the
 * C++ runtime's, say) would crowd the picture with locks the program
 * never took.  Waits are the program's wherever they are called from.
 */
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <threads.h>
#include <time.h>
#include <unistd.h>

#include "recorder/recorder.h"
#include "recorder/schedule.h"

using namespace recorder;

namespace {

// C11 results become errno values so that mtx_ and cnd_ events carry the same codes as their POSIX
// counterparts: a timed out mtx_timedlock records ETIMEDOUT, just as pthread_mutex_timedlock does.
// Only the record is translated; the program still gets the thrd_ value.
int32_t c11_result(int result)
{
	switch (result) {
	case thrd_success: return 0;
	case thrd_busy: return EBUSY;
	case thrd_nomem: return ENOMEM;
	case thrd_timedout: return ETIMEDOUT;
	// thrd_error and any value not listed land here, so a failure is never recorded as 0.
	default: return EINVAL;
	}
}

/*
 * The routine of a one-time initialisation runs in the calling thread:
 * it is wrapped, through this thread's slot (kept around a nested one),
 * so that its return is recorded before the call marks it done and any
 * other caller returns.
 */
__thread void (*once_routine)(void);
// The control object of the one-time call this thread is in, for the event that run_once_routine
// records.
__thread const void *once_object;
// Set by run_once_routine and read by traced_once: it tells the thread that ran the routine from
// one that found it already run.
__thread bool once_ran;

// Handed to the real call in place of the program's routine. The real call passes it no argument,
// so it finds the routine and the object in the thread's slot, which traced_once must have filled
// before.
void run_once_routine(void)
{
	// Copied before the routine runs, since a nested one-time call in it uses the same slot.
	void (*routine)(void) = once_routine;
	const void *object = once_object;

	routine();
	// Set after the routine returned: a nested traced_once puts back the outer value, still false
	// at that point, and would undo an earlier setting.
	once_ran = true;
	record(EV_ONCE_RAN, (uint64_t)object);
}

// Common to pthread_once and call_once; call makes the real call with run_once_routine as its
// routine. The thread that runs the routine records BEGIN, RAN and END with other 1; a caller that
// comes later records BEGIN and END with other 0.
template <typename Call>
int traced_once(const void *object, void (*routine)(void), Call call)
{
	// Zero or null in the outermost call; in a nested one, the slot of the call around it, put
	// back below.
	void (*outer_routine)(void) = once_routine;
	const void *outer_object = once_object;
	bool outer_ran = once_ran;

	record(EV_ONCE_BEGIN, (uint64_t)object);
	once_routine = routine;
	once_object = object;
	// If the real call does not run the routine, nothing touches this again, and END reports 0.
	once_ran = false;
	int rc = call();
	// Read before the outer value goes back into the slot, or END would report on the wrong call.
	bool ran = once_ran;
	once_routine = outer_routine;
	once_object = outer_object;
	once_ran = outer_ran;
	record(EV_ONCE_END, (uint64_t)object, ran ? 1 : 0, rc);
	return rc;
}

/* A semaphore call's result as an errno value: 0, or what it set. */
int32_t sem_result(int rc)
{
	// errno has to be still what the semaphore call left, so the result is worked out as an
	// argument, before record() itself runs. A sem_trywait on a count of 0 returns -1 and is
	// recorded as EAGAIN.
	return rc == 0 ? 0 : errno;
}

} /* namespace */

// A macro and not a function: __builtin_return_address(0) must be taken in the interposer itself,
// where it is an address in the caller's code. In a helper it could be an address in this library,
// and from_program would say no.
#define OWN_MUTEX_CALL() (active() && from_program(__builtin_return_address(0)))

extern "C" {

// Two events frame the real call: the time from LOCK to LOCKED is the wait. LOCKED is recorded on
// failure too, so it marks a hold only if its result says the mutex was acquired.
int pthread_mutex_lock(pthread_mutex_t *mutex)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(pthread_mutex_lock)(mutex);
	// Under the scheduler, record() also passes the event to schedule_event, before the real call
	// can block. That is why the blocking calls have no scheduling step of their own here.
	record(EV_MUTEX_LOCK, (uint64_t)mutex);
	rc = REAL(pthread_mutex_lock)(mutex);
	record(EV_MUTEX_LOCKED, (uint64_t)mutex, 0, rc);
	return rc;
}

int pthread_mutex_timedlock(pthread_mutex_t *mutex, const struct timespec *deadline)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(pthread_mutex_timedlock)(mutex, deadline);
	// The deadline is not recorded; a wait that ran out shows as ETIMEDOUT in the result of
	// LOCKED.
	record(EV_MUTEX_LOCK, (uint64_t)mutex);
	rc = REAL(pthread_mutex_timedlock)(mutex, deadline);
	record(EV_MUTEX_LOCKED, (uint64_t)mutex, 0, rc);
	return rc;
}

// Recorded with the same events as pthread_mutex_timedlock; neither the clock nor the deadline
// goes into the record.
int pthread_mutex_clocklock(pthread_mutex_t *mutex, clockid_t clock,
    const struct timespec *deadline)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(pthread_mutex_clocklock)(mutex, clock, deadline);
	record(EV_MUTEX_LOCK, (uint64_t)mutex);
	rc = REAL(pthread_mutex_clocklock)(mutex, clock, deadline);
	record(EV_MUTEX_LOCKED, (uint64_t)mutex, 0, rc);
	return rc;
}

int pthread_mutex_trylock(pthread_mutex_t *mutex)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(pthread_mutex_trylock)(mutex);
	// A try has a single event, recorded after the call when its outcome is settled. The scheduler
	// has to hear of the try before that, hence this separate step.
	if (scheduling)
		schedule_mutex_trylock(mutex);
	rc = REAL(pthread_mutex_trylock)(mutex);
	// A mutex held elsewhere gives EBUSY here: the event then tells of an attempt, not of a hold.
	record(EV_MUTEX_TRYLOCK, (uint64_t)mutex, 0, rc);
	return rc;
}

// Recorded first, because the real unlock lets another thread in at once. If the release has order
// 7, the next owner's LOCKED gets 8 or more; recorded afterwards, the two could be swapped and the
// holds would seem to overlap.
int pthread_mutex_unlock(pthread_mutex_t *mutex)
{
	if (OWN_MUTEX_CALL())
		record(EV_MUTEX_UNLOCK, (uint64_t)mutex);
	return REAL(pthread_mutex_unlock)(mutex);
}

int mtx_lock(mtx_t *mutex)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(mtx_lock)(mutex);
	record(EV_MUTEX_LOCK, (uint64_t)mutex);
	rc = REAL(mtx_lock)(mutex);
	// The record gets the errno value, the caller below the untouched C11 one.
	record(EV_MUTEX_LOCKED, (uint64_t)mutex, 0, c11_result(rc));
	return rc;
}

int mtx_timedlock(mtx_t *__restrict mutex, const struct timespec *__restrict deadline)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(mtx_timedlock)(mutex, deadline);
	record(EV_MUTEX_LOCK, (uint64_t)mutex);
	rc = REAL(mtx_timedlock)(mutex, deadline);
	record(EV_MUTEX_LOCKED, (uint64_t)mutex, 0, c11_result(rc));
	return rc;
}

int mtx_trylock(mtx_t *mutex)
{
	int rc;

	if (!OWN_MUTEX_CALL())
		return REAL(mtx_trylock)(mutex);
	// As in pthread_mutex_trylock, the scheduler is told before the try, the record after it.
	if (scheduling)
		schedule_mutex_trylock(mutex);
	rc = REAL(mtx_trylock)(mutex);
	record(EV_MUTEX_TRYLOCK, (uint64_t)mutex, 0, c11_result(rc));
	return rc;
}

int mtx_unlock(mtx_t *mutex)
{
	if (OWN_MUTEX_CALL())
		record(EV_MUTEX_UNLOCK, (uint64_t)mutex);
	return REAL(mtx_unlock)(mutex);
}

/*
 * A wait releases the mutex as it begins and holds it again when it
 * returns: its first event takes its order before the release, its
 * second after the mutex is held again.
 */
int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
	int rc;

	if (!active())
		return REAL(pthread_cond_wait)(cond, mutex);
	// The scheduler's wait stands in for the real one: neither the real function nor the two
	// records below are reached.
	if (scheduling)
		return schedule_cond_wait(cond, mutex);
	record(EV_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	rc = REAL(pthread_cond_wait)(cond, mutex);
	record(EV_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex, rc);
	return rc;
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
    const struct timespec *deadline)
{
	int rc;

	if (!active())
		return REAL(pthread_cond_timedwait)(cond, mutex, deadline);
	// The deadline is not handed over, so under the scheduler the time it names does not reach the
	// wait.
	if (scheduling)
		return schedule_cond_wait(cond, mutex);
	record(EV_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	rc = REAL(pthread_cond_timedwait)(cond, mutex, deadline);
	// The mutex is held again on a timeout as well, so ETIMEDOUT in the result does not mean that
	// the mutex was lost.
	record(EV_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex, rc);
	return rc;
}

/* What std::condition_variable's timed waits call. */
int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
    const struct timespec *deadline)
{
	int rc;

	if (!active())
		return REAL(pthread_cond_clockwait)(cond, mutex, clock, deadline);
	if (scheduling)
		return schedule_cond_wait(cond, mutex);
	record(EV_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	rc = REAL(pthread_cond_clockwait)(cond, mutex, clock, deadline);
	record(EV_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex, rc);
	return rc;
}

// Recorded before the real signal, so that a thread it wakes takes a later order for its
// COND_WOKEN. The condition variable need not have a waiter: the event is recorded all the same.
int pthread_cond_signal(pthread_cond_t *cond)
{
	if (active())
		record(EV_COND_SIGNAL, (uint64_t)cond);
	return REAL(pthread_cond_signal)(cond);
}

int pthread_cond_broadcast(pthread_cond_t *cond)
{
	if (active())
		record(EV_COND_BROADCAST, (uint64_t)cond);
	return REAL(pthread_cond_broadcast)(cond);
}

int cnd_wait(cnd_t *cond, mtx_t *mutex)
{
	int rc;

	if (!active())
		return REAL(cnd_wait)(cond, mutex);
	if (scheduling)
		return schedule_cond_wait(cond, mutex);
	record(EV_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	rc = REAL(cnd_wait)(cond, mutex);
	// The result is translated for the record, so a reader need not know which family of calls the
	// wait came from.
	record(EV_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex, c11_result(rc));
	return rc;
}

int cnd_timedwait(cnd_t *__restrict cond, mtx_t *__restrict mutex,
    const struct timespec *__restrict deadline)
{
	int rc;

	if (!active())
		return REAL(cnd_timedwait)(cond, mutex, deadline);
	if (scheduling)
		return schedule_cond_wait(cond, mutex);
	record(EV_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	rc = REAL(cnd_timedwait)(cond, mutex, deadline);
	record(EV_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex, c11_result(rc));
	return rc;
}

int cnd_signal(cnd_t *cond)
{
	if (active())
		record(EV_COND_SIGNAL, (uint64_t)cond);
	return REAL(cnd_signal)(cond);
}

int cnd_broadcast(cnd_t *cond)
{
	if (active())
		record(EV_COND_BROADCAST, (uint64_t)cond);
	return REAL(cnd_broadcast)(cond);
}

/* The starting count, without which no wait can be matched to a post. */
int sem_init(sem_t *semaphore, int shared, unsigned value)
{
	int rc, saved;

	if (!active())
		return REAL(sem_init)(semaphore, shared, value);
	// The real call goes first here, as its result belongs in the event, along with the starting
	// count in other.
	rc = REAL(sem_init)(semaphore, shared, value);
	// Recording makes calls that may change errno, and the program reads errno after a failed
	// semaphore call. It is saved right after the real call and put back last.
	saved = errno;
	record(EV_SEM_INIT, (uint64_t)semaphore, value, sem_result(rc));
	errno = saved;
	return rc;
}

int sem_wait(sem_t *semaphore)
{
	int rc, saved;

	if (!active())
		return REAL(sem_wait)(semaphore);
	record(EV_SEM_WAIT, (uint64_t)semaphore);
	rc = REAL(sem_wait)(semaphore);
	saved = errno;
	// A wait cut short by a signal also ends in this event, with EINTR as the result and no unit
	// taken from the count.
	record(EV_SEM_WOKEN, (uint64_t)semaphore, 0, sem_result(rc));
	errno = saved;
	return rc;
}

int sem_timedwait(sem_t *semaphore, const struct timespec *deadline)
{
	int rc, saved;

	if (!active())
		return REAL(sem_timedwait)(semaphore, deadline);
	record(EV_SEM_WAIT, (uint64_t)semaphore);
	rc = REAL(sem_timedwait)(semaphore, deadline);
	saved = errno;
	record(EV_SEM_WOKEN, (uint64_t)semaphore, 0, sem_result(rc));
	errno = saved;
	return rc;
}

int sem_clockwait(sem_t *semaphore, clockid_t clock, const struct timespec *deadline)
{
	int rc, saved;

	if (!active())
		return REAL(sem_clockwait)(semaphore, clock, deadline);
	record(EV_SEM_WAIT, (uint64_t)semaphore);
	rc = REAL(sem_clockwait)(semaphore, clock, deadline);
	saved = errno;
	record(EV_SEM_WOKEN, (uint64_t)semaphore, 0, sem_result(rc));
	errno = saved;
	return rc;
}

int sem_trywait(sem_t *semaphore)
{
	int rc, saved;

	if (!active())
		return REAL(sem_trywait)(semaphore);
	// The try never blocks and has one event, after the call, so the scheduler is told of it
	// beforehand.
	if (scheduling)
		schedule_sem_trywait(semaphore);
	rc = REAL(sem_trywait)(semaphore);
	saved = errno;
	record(EV_SEM_TRYWAIT, (uint64_t)semaphore, 0, sem_result(rc));
	errno = saved;
	return rc;
}

// The record precedes the post, so a waiter it releases gets a later order. Nothing is recorded
// after the real call, so the errno it sets reaches the program without being saved.
int sem_post(sem_t *semaphore)
{
	if (active())
		record(EV_SEM_POST, (uint64_t)semaphore);
	return REAL(sem_post)(semaphore);
}

/* Read-write locks: "other" is 0 to read, 1 to write. */
#define RWLOCK_CALL(call, mode, ...)                                           \
	do {                                                                   \
		int rc;                                                        \
		if (!active())                                                 \
			return REAL(call)(lock, ##__VA_ARGS__);                \
		record(EV_RWLOCK_ASK, (uint64_t)lock, mode);                   \
		rc = REAL(call)(lock, ##__VA_ARGS__);                          \
		record(EV_RWLOCK_LOCKED, (uint64_t)lock, mode, rc);            \
		return rc;                                                     \
	} while (0)

// The body of a try. It records no ASK, since it does not wait, and one LOCKED whose result is
// EBUSY when the lock was not obtained. Like RWLOCK_CALL, it needs the function's parameter to be
// called lock.
#define RWLOCK_TRY(call, mode)                                                 \
	do {                                                                   \
		int rc;                                                        \
		if (!active())                                                 \
			return REAL(call)(lock);                               \
		if (scheduling)                                                \
			schedule_rwlock_trylock(lock, mode);                   \
		rc = REAL(call)(lock);                                         \
		record(EV_RWLOCK_LOCKED, (uint64_t)lock, mode, rc);            \
		return rc;                                                     \
	} while (0)

int pthread_rwlock_rdlock(pthread_rwlock_t *lock)
{
	RWLOCK_CALL(pthread_rwlock_rdlock, 0);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *lock)
{
	RWLOCK_CALL(pthread_rwlock_wrlock, 1);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t *lock, const struct timespec *deadline)
{
	RWLOCK_CALL(pthread_rwlock_timedrdlock, 0, deadline);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t *lock, const struct timespec *deadline)
{
	RWLOCK_CALL(pthread_rwlock_timedwrlock, 1, deadline);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t *lock, clockid_t clock,
    const struct timespec *deadline)
{
	RWLOCK_CALL(pthread_rwlock_clockrdlock, 0, clock, deadline);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t *lock, clockid_t clock,
    const struct timespec *deadline)
{
	RWLOCK_CALL(pthread_rwlock_clockwrlock, 1, clock, deadline);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t *lock)
{
	RWLOCK_TRY(pthread_rwlock_tryrdlock, 0);
}

int pthread_rwlock_trywrlock(pthread_rwlock_t *lock)
{
	RWLOCK_TRY(pthread_rwlock_trywrlock, 1);
}

// The event does not say whether the lock was held to read or to write; that is known from the
// thread's earlier LOCKED event.
int pthread_rwlock_unlock(pthread_rwlock_t *lock)
{
	if (active())
		record(EV_RWLOCK_UNLOCK, (uint64_t)lock);
	return REAL(pthread_rwlock_unlock)(lock);
}

int pthread_barrier_wait(pthread_barrier_t *barrier)
{
	int rc;

	if (!active())
		return REAL(pthread_barrier_wait)(barrier);
	// Here too the scheduler's wait takes the place of the real one and of both records.
	if (scheduling)
		return schedule_barrier_wait(barrier);
	record(EV_BARRIER_WAIT, (uint64_t)barrier);
	rc = REAL(pthread_barrier_wait)(barrier);
	// The result is not an error when it is PTHREAD_BARRIER_SERIAL_THREAD: one thread of each
	// round gets that value, the others 0.
	record(EV_BARRIER_DONE, (uint64_t)barrier, 0, rc);
	return rc;
}

/* Under the scheduler, a one-time initialisation and a spin lock are choice points too. */
#define SCHEDULED_CALL() (scheduling && from_program(__builtin_return_address(0)))

int pthread_once(pthread_once_t *once, void (*routine)(void))
{
	if (!active())
		return REAL(pthread_once)(once, routine);
	// Worked out once, in the interposer's own frame, for both choice points. Library callers get
	// no choice point, yet their events are recorded.
	bool scheduled = SCHEDULED_CALL();
	if (scheduled)
		choice_point(CP_ONCE, (uint64_t)once);
	int rc = traced_once(once, routine,
	    [&] { return REAL(pthread_once)(once, run_once_routine); });
	// Comes after END is recorded, when the routine has run, here or in another thread.
	if (scheduled)
		choice_point(CP_ONCE_DONE, (uint64_t)once);
	return rc;
}

void call_once(once_flag *once, void (*routine)(void))
{
	if (!active()) {
		REAL(call_once)(once, routine);
		return;
	}
	traced_once(once, routine, [&] {
		REAL(call_once)(once, run_once_routine);
		// call_once returns nothing; the 0 is there because traced_once wants a result to record
		// in END.
		return 0;
	});
}

/* Spin locks: each event where it takes effect, as for a mutex. */
int pthread_spin_lock(pthread_spinlock_t *lock)
{
	int rc;

	if (!active())
		return REAL(pthread_spin_lock)(lock);
	// The choice point precedes SPIN_LOCK, so time spent in it does not count as waiting for the
	// lock.
	if (SCHEDULED_CALL())
		choice_point(CP_SPIN_LOCK, (uint64_t)lock);
	record(EV_SPIN_LOCK, (uint64_t)lock);
	rc = REAL(pthread_spin_lock)(lock);
	record(EV_SPIN_LOCKED, (uint64_t)lock, 0, rc);
	return rc;
}

int pthread_spin_trylock(pthread_spinlock_t *lock)
{
	int rc;

	if (!active())
		return REAL(pthread_spin_trylock)(lock);
	if (SCHEDULED_CALL())
		choice_point(CP_SPIN_TRYLOCK, (uint64_t)lock);
	rc = REAL(pthread_spin_trylock)(lock);
	record(EV_SPIN_TRYLOCK, (uint64_t)lock, 0, rc);
	return rc;
}

int pthread_spin_unlock(pthread_spinlock_t *lock)
{
	// The lock is still held at this choice point. The release takes its order afterwards, so what
	// other threads record in the meantime comes before it.
	if (active() && SCHEDULED_CALL())
		choice_point(CP_SPIN_UNLOCK, (uint64_t)lock);
	if (active())
		record(EV_SPIN_UNLOCK, (uint64_t)lock);
	return REAL(pthread_spin_unlock)(lock);
}

/* Sleeps: glibc's own sleep and usleep call nanosleep inside, unseen here. */
#define SLEEP_CALL(call, ...)                                                  \
	do {                                                                   \
		if (!active())                                                 \
			return REAL(call)(__VA_ARGS__);                        \
		if (scheduling)                                                \
			return 0;                                              \
		record(EV_SLEEP);                                              \
		auto rc = REAL(call)(__VA_ARGS__);                             \
		int saved = errno;                                             \
		record(EV_AWAKE);                                              \
		errno = saved;                                                 \
		return rc;                                                     \
	} while (0)

// Under the scheduler the sleep returns 0 at once, as if it had lasted its full time, and records
// nothing. Otherwise a sleep(10) interrupted after 4 seconds returns the 6 left, which the program
// gets but the AWAKE event does not hold.
unsigned int sleep(unsigned int seconds)
{
	SLEEP_CALL(sleep, seconds);
}

int usleep(useconds_t microseconds)
{
	SLEEP_CALL(usleep, microseconds);
}

int nanosleep(const struct timespec *length, struct timespec *left)
{
	// The scheduler's immediate 0 means a completed sleep, for which left is not filled in.
	SLEEP_CALL(nanosleep, length, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *length,
    struct timespec *left)
{
	// This call returns its error number directly instead of through errno; the macro passes
	// either kind on unchanged.
	SLEEP_CALL(clock_nanosleep, clock, flags, length, left);
}

int thrd_sleep(const struct timespec *length, struct timespec *left)
{
	SLEEP_CALL(thrd_sleep, length, left);
}

} /* extern "C" */
