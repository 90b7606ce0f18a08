/*
 * The scheduler of threadline --explore, in the program (schedule.h,
 * wire/schedule.h): choice points, the fork server, and the calls that
 * threadline carries out itself while it decides which thread runs.
 *
 * A condition wait is not passed to the real one: the thread releases
 * the mutex, stops until threadline says it is woken (by a signal, a
 * broadcast or, as POSIX allows, by nothing) and takes the mutex again.
 * A barrier is counted by threadline.  Sleeps return at once: with one
 * thread running at a time, time decides nothing.
 */
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "recorder/recorder.h"
#include "recorder/schedule.h"

namespace recorder {

bool scheduling;

namespace {

ScheduleShared *shared;
bool served;		/* this process took its snapshot and serves runs */
bool exiting;		/* the process is ending: no choice is left */
__thread bool chosen;	/* the next event's choice point was taken already */
__thread int32_t my_tid;

void futex_wait(std::atomic<uint32_t> *word, uint32_t seen)
{
	syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, seen, nullptr,
	    nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> *word)
{
	syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, 0x7fffffff, nullptr,
	    nullptr, 0);
}

void ring(void)
{
	shared->doorbell.fetch_add(1, std::memory_order_release);
	futex_wake(&shared->doorbell);
}

/*
 * The fork server: the process stops at its first choice point, while
 * it has one thread, and each run is a fork of it.  Returns in the child
 * of each run; the server itself ends when threadline says so.
 */
void serve_runs(void)
{
	uint32_t seen = shared->command.load(std::memory_order_acquire);

	served = true;
	/*
	 * Every byte written at once, so that the output of a run that
	 * deadlocks is there to show; nothing was printed before this point.
	 */
	setvbuf(stdout, nullptr, _IONBF, 0);
	shared->server_pid = getpid();
	shared->ready.store(1, std::memory_order_release);
	ring();
	for (;;) {
		uint32_t now;
		while ((now = shared->command.load(std::memory_order_acquire)) == seen)
			futex_wait(&shared->command, seen);
		seen = now;
		if (shared->quit.load(std::memory_order_acquire))
			syscall(SYS_exit_group, 0);
		pid_t child = fork();
		if (child == 0) {
			/* The run: recorded, and gone if threadline is. */
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			become_recorded_process();
			__atomic_store_n(&recording, true, __ATOMIC_RELAXED);
			my_tid = (int32_t)syscall(SYS_gettid);
			shared->run_pid.store(getpid(), std::memory_order_release);
			return;
		}
		int status = 0;
		if (child < 0)
			status = 127 << 8;
		else
			while (waitpid(child, &status, 0) < 0 && errno == EINTR)
				;
		shared->run_status = status;
		shared->run_pid.store(0, std::memory_order_release);
		shared->runs_done.fetch_add(1, std::memory_order_release);
		ring();
	}
}

int mutex_type(const void *mutex)
{
	return static_cast<const pthread_mutex_t *>(mutex)->__data.__kind & 3;
}

uint64_t sem_value(void *semaphore)
{
	int value = 0;

	sem_getvalue(static_cast<sem_t *>(semaphore), &value);
	return value < 0 ? 0 : (uint64_t)value;
}

} /* namespace */

void start_scheduling(void)
{
	const char *number = getenv(THREADLINE_EXPLORE_VARIABLE);
	uint64_t size;

	if (number == nullptr)
		return;
	int fd = descriptor_named(number, sizeof(ScheduleShared), &size);
	if (fd < 0)
		return;
	void *map = mmap(nullptr, sizeof(ScheduleShared), PROT_READ | PROT_WRITE, MAP_SHARED,
	    fd, 0);
	close(fd);
	if (map == MAP_FAILED)
		return;
	shared = static_cast<ScheduleShared *>(map);
	if (shared->magic != schedule_magic || shared->slot_count != schedule_slots)
		return;
	scheduling = true;
}

bool serving_runs(void)
{
	return served;
}

ScheduleShared *schedule_shared(void)
{
	return shared;
}

int64_t choice_point(ChoiceKind kind, uint64_t object, uint64_t other, uint64_t value)
{
	if (!scheduling || exiting)
		return 0;
	ThreadState *state = me();
	if (state == nullptr || state->thread < 0 || (uint32_t)state->thread >= schedule_slots) {
		if (served)
			shared->unscheduled.store(1, std::memory_order_relaxed);
		return 0;
	}
	int saved = errno;
	if (!served)
		serve_runs();
	if (my_tid == 0)
		my_tid = (int32_t)syscall(SYS_gettid);
	Slot *slot = &shared->slots[state->thread];
	slot->request.kind = kind;
	slot->request.sequence++;
	slot->request.object = object;
	slot->request.other = other;
	slot->request.value = value;
	slot->handle = (uint64_t)pthread_self();
	slot->tid = my_tid;
	uint32_t go = slot->go.load(std::memory_order_acquire);
	slot->state.store(SLOT_POSTED, std::memory_order_release);
	ring();
	while (slot->go.load(std::memory_order_acquire) == go)
		futex_wait(&slot->go, go);
	int64_t result = slot->result;
	if (kind == CP_EXIT)
		exiting = true;
	errno = saved;
	return result;
}

void schedule_event(EventKind kind, uint64_t object, uint64_t other, int32_t result)
{
	if (chosen) {
		chosen = false;
		return;
	}
	switch (kind) {
	case EV_THREAD_START:
		choice_point(CP_START);
		break;
	case EV_THREAD_RETURN:
	case EV_THREAD_EXIT:
	case EV_THREAD_CANCELLED:
		choice_point(CP_END);
		break;
	case EV_CREATE_BEGIN:
		choice_point(CP_CREATE, object);
		break;
	case EV_CREATE_END:
		if (result != 0 && object < schedule_slots)
			shared->slots[object].create_failed = 1;
		break;
	case EV_JOIN_BEGIN:
		choice_point(CP_JOIN, object);
		break;
	case EV_PROCESS_EXIT:
		/* The last thread's end ends a process whose main thread exited: no choice is left. */
		if (self != nullptr && self->ended)
			exiting = true;
		else
			choice_point(CP_EXIT, 0, 0, (uint64_t)result);
		break;
	case EV_MUTEX_LOCK:
		choice_point(CP_MUTEX_LOCK, object, 0, mutex_type((const void *)object));
		break;
	case EV_MUTEX_UNLOCK:
		choice_point(CP_MUTEX_UNLOCK, object);
		break;
	case EV_COND_SIGNAL:
		choice_point(CP_COND_SIGNAL, object);
		break;
	case EV_COND_BROADCAST:
		choice_point(CP_COND_BROADCAST, object);
		break;
	case EV_SEM_INIT:
		choice_point(CP_SEM_INIT, object, 0, other);
		break;
	case EV_SEM_WAIT:
		choice_point(CP_SEM_WAIT, object, 0, sem_value((void *)object));
		break;
	case EV_SEM_POST:
		choice_point(CP_SEM_POST, object, 0, sem_value((void *)object));
		break;
	case EV_RWLOCK_ASK:
		choice_point(CP_RWLOCK_LOCK, object, other);
		break;
	case EV_RWLOCK_UNLOCK:
		choice_point(CP_RWLOCK_UNLOCK, object);
		break;
	default:
		break;
	}
}

void schedule_mutex_trylock(const void *mutex)
{
	choice_point(CP_MUTEX_TRYLOCK, (uint64_t)mutex, 0, mutex_type(mutex));
}

void schedule_sem_trywait(void *semaphore)
{
	choice_point(CP_SEM_TRYWAIT, (uint64_t)semaphore, 0, sem_value(semaphore));
}

void schedule_rwlock_trylock(const void *lock, int mode)
{
	choice_point(CP_RWLOCK_TRYLOCK, (uint64_t)lock, (uint64_t)mode);
}

void schedule_output(const char *text, size_t length, const char *suffix)
{
	uint64_t hash = output_hash(text, length);
	uint64_t all = length;

	if (suffix != nullptr) {
		hash = output_hash(suffix, strlen(suffix), hash);
		all += strlen(suffix);
	}
	choice_point(CP_OUTPUT, 0, all, hash);
}

int schedule_cond_wait(void *cond, void *mutex)
{
	pthread_mutex_t *held = static_cast<pthread_mutex_t *>(mutex);

	choice_point(CP_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	chosen = true;
	record(EV_COND_WAIT, (uint64_t)cond, (uint64_t)mutex);
	REAL(pthread_mutex_unlock)(held);
	choice_point(CP_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex);
	REAL(pthread_mutex_lock)(held);
	chosen = true;
	record(EV_COND_WOKEN, (uint64_t)cond, (uint64_t)mutex, 0);
	return 0;
}

int schedule_barrier_wait(pthread_barrier_t *barrier)
{
	/* glibc's barrier: in, current_round, count, shared, out. */
	unsigned count = reinterpret_cast<const unsigned *>(barrier)[2];

	choice_point(CP_BARRIER_WAIT, (uint64_t)barrier, 0, count);
	chosen = true;
	record(EV_BARRIER_WAIT, (uint64_t)barrier);
	int result = (int)choice_point(CP_BARRIER_DONE, (uint64_t)barrier);
	chosen = true;
	record(EV_BARRIER_DONE, (uint64_t)barrier, 0, result);
	return result;
}

} /* namespace recorder */

using namespace recorder;

extern "C" {

/* Calls the program made itself, while the scheduler runs it. */
#define OWN_SCHEDULED_CALL() \
	(scheduling && active() && from_program(__builtin_return_address(0)))

/*
 * The clocks: a program that reads one may print something no schedule
 * decides.  threadline is told, so that it checks a run again later.
 */
time_t time(time_t *where)
{
	if (OWN_SCHEDULED_CALL())
		shared->clock_read.store(1, std::memory_order_relaxed);
	return REAL(time)(where);
}

int gettimeofday(struct timeval *__restrict now, void *__restrict zone)
{
	if (OWN_SCHEDULED_CALL())
		shared->clock_read.store(1, std::memory_order_relaxed);
	return REAL(gettimeofday)(now, zone);
}

int clock_gettime(clockid_t clock, struct timespec *now)
{
	if (OWN_SCHEDULED_CALL())
		shared->clock_read.store(1, std::memory_order_relaxed);
	return REAL(clock_gettime)(clock, now);
}

} /* extern "C" */
