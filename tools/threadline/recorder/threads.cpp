/*
 * The thread interposers of libthreadline.so: creation (POSIX and C11),
 * start and end, join (also those that may give up), detach, cancel.
 *
 * A new thread runs launch() first, which gives it its number (taken by
 * its creator as the creation starts) and records its start and its
 * return around the program's start routine.  The thread events name a
 * thread by its handle; the reader turns handles into numbers.
 */
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <unistd.h>

#include <atomic>

#include "recorder/recorder.h"

using namespace recorder;

namespace {

/*
 * What a creation hands to launch() in place of the real argument.  The
 * creator allocates it with the new thread's state, which is kept for
 * good: a new thread's first malloc would cost it an arena of its own.
 */
struct Launch {
	void *(*routine)(void *);
	int (*c11_routine)(void *);
	void *argument;
	ThreadState state;
};

/*
 * The start routine as the file it is in (the program's own as
 * /proc/self/exe names it) and its offset from where that file was
 * loaded: threadline finds its name in the file's symbol table.
 */
char program_path[1024];
size_t program_path_length;
std::atomic<int> program_path_state{0};	/* 0: not read, 1: being read, 2: read */

/* /proc/self/exe, read by the first thread that needs it, once. */
size_t program_file(char *path, size_t room)
{
	int state = program_path_state.load(std::memory_order_acquire);
	if (state != 2) {
		ssize_t length = readlink("/proc/self/exe", path, room);
		if (length <= 0 || (size_t)length >= room)
			return 0;
		if (state == 0 && length < (ssize_t)sizeof program_path &&
		    program_path_state.compare_exchange_strong(state, 1)) {
			memcpy(program_path, path, (size_t)length);
			program_path_length = (size_t)length;
			program_path_state.store(2, std::memory_order_release);
		}
		return (size_t)length;
	}
	if (program_path_length >= room)
		return 0;
	memcpy(path, program_path, program_path_length);
	return program_path_length;
}

size_t routine_file(const void *routine, char *path, size_t room, uint64_t *offset)
{
	Dl_info info;
	struct link_map *map = nullptr;

	if (dladdr1(routine, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
	    info.dli_fbase == nullptr)
		return 0;
	*offset = (uint64_t)((const char *)routine - (const char *)info.dli_fbase);
	if (map == nullptr || map->l_name[0] == '\0' || info.dli_fname == nullptr)
		return program_file(path, room);
	size_t length = strnlen(info.dli_fname, room);
	memcpy(path, info.dli_fname, length);
	return length < room ? length : 0;
}

/* The part of a start that both kinds of thread share. */
void begin_thread(Launch *launch)
{
	char path[1024];
	uint64_t offset = 0;
	const void *routine = launch->routine != nullptr ? (const void *)launch->routine :
	    (const void *)launch->c11_routine;

	self = adopt_thread_state(&launch->state);
	if (!active()) {
		thread_arrived();
		return;
	}
	size_t length = routine_file(routine, path, sizeof path, &offset);
	record(EV_THREAD_START, length > 0 ? offset : 0, (uint64_t)pthread_self(), 0, Stamp(),
	    path, length);
	watch_thread(self);
	thread_arrived();
}

/* The calling thread's end, as how (a return or an exit), recorded once. */
void end_thread(EventKind how)
{
	if (self != nullptr && active() && !self->ended) {
		flush_pending_line(self);
		unwatch_thread(self);
		record(how);
		self->ended = true;
	}
}

void *launch(void *parameter)
{
	Launch *launch = static_cast<Launch *>(parameter);
	void *result;

	begin_thread(launch);
	result = launch->routine(launch->argument);
	end_thread(EV_THREAD_RETURN);
	return result;
}

int launch_c11(void *parameter)
{
	Launch *launch = static_cast<Launch *>(parameter);
	int result;

	begin_thread(launch);
	result = launch->c11_routine(launch->argument);
	end_thread(EV_THREAD_RETURN);
	return result;
}

/* A Launch for the new thread, and its creation recorded as begun; null if none. */
Launch *prepare_launch(void *(*routine)(void *), int (*c11_routine)(void *), void *argument)
{
	Launch *launch = static_cast<Launch *>(calloc(1, sizeof *launch));

	if (launch == nullptr)
		return nullptr;
	start_sampler();
	thread_coming();
	launch->routine = routine;
	launch->c11_routine = c11_routine;
	launch->argument = argument;
	launch->state.thread = next_thread_number();
	record(EV_CREATE_BEGIN, (uint64_t)launch->state.thread);
	return launch;
}

/* C11's results as the errno values the events carry. */
int32_t c11_result(int result)
{
	switch (result) {
	case thrd_success: return 0;
	case thrd_busy: return EBUSY;
	case thrd_nomem: return ENOMEM;
	case thrd_timedout: return ETIMEDOUT;
	default: return EINVAL;
	}
}

} /* namespace */

extern "C" {

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
    void *(*routine)(void *), void *argument)
{
	Launch *launch_data;
	int32_t number;
	int rc;

	if (!active() || (launch_data = prepare_launch(routine, nullptr, argument)) == nullptr)
		return REAL(pthread_create)(thread, attributes, routine, argument);
	number = launch_data->state.thread;
	rc = REAL(pthread_create)(thread, attributes, launch, launch_data);
	if (rc != 0) {
		thread_arrived();
		free(launch_data);
	}
	record(EV_CREATE_END, (uint64_t)number, rc == 0 ? (uint64_t)*thread : 0, rc);
	return rc;
}

int thrd_create(thrd_t *thread, thrd_start_t routine, void *argument)
{
	Launch *launch_data;
	int32_t number;
	int rc;

	if (!active() || (launch_data = prepare_launch(nullptr, routine, argument)) == nullptr)
		return REAL(thrd_create)(thread, routine, argument);
	number = launch_data->state.thread;
	rc = REAL(thrd_create)(thread, launch_c11, launch_data);
	if (rc != thrd_success) {
		thread_arrived();
		free(launch_data);
	}
	record(EV_CREATE_END, (uint64_t)number, rc == thrd_success ? (uint64_t)*thread : 0,
	    c11_result(rc));
	return rc;
}

int pthread_join(pthread_t thread, void **result)
{
	int rc;

	if (!active())
		return REAL(pthread_join)(thread, result);
	record(EV_JOIN_BEGIN, (uint64_t)thread);
	rc = REAL(pthread_join)(thread, result);
	record(EV_JOIN_END, (uint64_t)thread, 0, rc);
	return rc;
}

/* The joins that may give up: their end records why (EBUSY, ETIMEDOUT). */
#define JOIN_CALL(call, ...)                                                   \
	do {                                                                   \
		int rc;                                                        \
		if (!active())                                                 \
			return REAL(call)(thread, result, ##__VA_ARGS__);      \
		record(EV_JOIN_BEGIN, (uint64_t)thread);                       \
		rc = REAL(call)(thread, result, ##__VA_ARGS__);                \
		record(EV_JOIN_END, (uint64_t)thread, 0, rc);                  \
		return rc;                                                     \
	} while (0)

int pthread_tryjoin_np(pthread_t thread, void **result)
{
	JOIN_CALL(pthread_tryjoin_np);
}

int pthread_timedjoin_np(pthread_t thread, void **result, const struct timespec *deadline)
{
	JOIN_CALL(pthread_timedjoin_np, deadline);
}

int pthread_clockjoin_np(pthread_t thread, void **result, clockid_t clock,
    const struct timespec *deadline)
{
	JOIN_CALL(pthread_clockjoin_np, clock, deadline);
}

int thrd_join(thrd_t thread, int *result)
{
	int rc;

	if (!active())
		return REAL(thrd_join)(thread, result);
	record(EV_JOIN_BEGIN, (uint64_t)thread);
	rc = REAL(thrd_join)(thread, result);
	record(EV_JOIN_END, (uint64_t)thread, 0, c11_result(rc));
	return rc;
}

void pthread_exit(void *result)
{
	end_thread(EV_THREAD_EXIT);
	REAL(pthread_exit)(result);
	__builtin_unreachable();
}

void thrd_exit(int result)
{
	end_thread(EV_THREAD_EXIT);
	REAL(thrd_exit)(result);
	__builtin_unreachable();
}

int pthread_detach(pthread_t thread)
{
	Stamp stamp;
	int rc;

	if (!active())
		return REAL(pthread_detach)(thread);
	stamp = take_stamp();
	rc = REAL(pthread_detach)(thread);
	record(EV_DETACH, (uint64_t)thread, 0, rc, stamp);
	return rc;
}

int thrd_detach(thrd_t thread)
{
	Stamp stamp;
	int rc;

	if (!active())
		return REAL(thrd_detach)(thread);
	stamp = take_stamp();
	rc = REAL(thrd_detach)(thread);
	record(EV_DETACH, (uint64_t)thread, 0, c11_result(rc), stamp);
	return rc;
}

/* The request takes effect before the call returns: its order and time are taken first. */
int pthread_cancel(pthread_t thread)
{
	Stamp stamp;
	int rc;

	if (!active())
		return REAL(pthread_cancel)(thread);
	stamp = take_stamp();
	rc = REAL(pthread_cancel)(thread);
	record(EV_CANCEL, (uint64_t)thread, 0, rc, stamp);
	return rc;
}

} /* extern "C" */
