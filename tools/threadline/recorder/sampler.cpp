/*
 * The sampler: a thread of the recorder's own that reads, about every
 * millisecond, how long each thread of the program has run on a CPU
 * (its CPU clock) and how long it has waited on a run queue for one (the
 * kernel's /proc/self/task/TID/schedstat, whose count grows only as the
 * thread gets a CPU back), and records each change as an EV_CPU_SAMPLE
 * in that thread's name.  Between two of a thread's events
 * the model then knows when it ran, when it was ready but not running,
 * and when it was blocked, to within a millisecond.
 *
 * The sampler is never one of the program's threads: it records nothing
 * of its own, takes no thread number, blocks every signal (a signal for
 * the process goes to the program's threads, as alone), allocates
 * nothing (no arena of its own), runs on a small stack, and keeps its
 * descriptors where the program does not look.  It makes system calls
 * only, never a call of the C library that takes a lock, so that a
 * child made by the fork system call (which resets no lock) never finds
 * one held by it.  It is started with the program's first thread
 * besides main, not before: a thread more in the process would make the
 * kernel wait for every reader of the descriptor table each time the
 * program's one thread grows it (a grace period of milliseconds, once
 * per doubling), and a program of one thread has no turns to watch.
 * It ends when the program's last thread has, woken by that end.  It is
 * not started when THREADLINE_EXPLORE is set: the explorer runs one
 * thread at a time.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "recorder/recorder.h"
#include "wire/schedule.h"

using namespace recorder;

namespace {

struct Watched {
	std::atomic<int32_t> tid;	/* 0: not yet, -1: ended */
	int32_t thread;
	int fd;				/* the sampler's, -1 until opened */
	bool clock_only;		/* no room for the descriptor: no ready time */
	uint64_t last_run, last_ready;
	int quiet_rounds;		/* rounds since either count changed */
};

/*
 * A thread whose counts stand still is blocked, or ready: its wait for a
 * CPU is counted only when it gets one.  It is sampled on for a while,
 * so that the threads taking turns on a CPU have samples at the same
 * times; a thread still for longer is taken as blocked, and left out.
 */
const int quiet_rounds_sampled = 32;

const int most_watched = 8192;
Watched watched[most_watched];
std::atomic<int> watched_count;
std::atomic<bool> stopped;
std::atomic<int32_t> last_ended;
std::atomic<bool> started;
/* The program's threads watched and not yet ended; their last end bumps wake_word. */
std::atomic<int> live_threads;
std::atomic<uint32_t> wake_word;

const uint64_t sample_period = 1000000;	/* ns */

/* One live thread (or one coming) fewer: the last wakes the sampler, to end. */
void leave_live(void)
{
	if (live_threads.fetch_sub(1, std::memory_order_seq_cst) == 1) {
		wake_word.fetch_add(1, std::memory_order_seq_cst);
		syscall(SYS_futex, &wake_word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
	}
}

/* Reads the count at text (after blanks) into value if not null; past it. */
const char *skip_count(const char *text, uint64_t *value)
{
	uint64_t count = 0;

	while (*text == ' ')
		text++;
	for (; *text >= '0' && *text <= '9'; text++)
		count = count * 10 + (uint64_t)(*text - '0');
	if (value != nullptr)
		*value = count;
	return text;
}

/* "/proc/self/task/TID/schedstat", built without the C library's formatting. */
void schedstat_path(int32_t tid, char *path)
{
	char digits[16];
	int count = 0;

	do {
		digits[count++] = (char)('0' + tid % 10);
		tid /= 10;
	} while (tid > 0);
	strcpy(path, "/proc/self/task/");
	size_t at = strlen(path);
	while (count > 0)
		path[at++] = digits[--count];
	strcpy(path + at, "/schedstat");
}

/*
 * The thread's CPU clock (exact, where schedstat's first count moves by
 * scheduler ticks only) and its time waiting for a CPU; false if the
 * thread is gone.
 */
bool read_schedstat(Watched &slot, int32_t tid, uint64_t &run, uint64_t &ready,
    uint64_t &slices)
{
	char text[96];
	struct timespec clock;
	/* The kernel's number of the thread's CPU clock, as pthread_getcpuclockid makes it. */
	clockid_t thread_clock = (clockid_t)((~(unsigned)tid << 3) | 6);

	if (syscall(SYS_clock_gettime, thread_clock, &clock) != 0)
		return false;
	run = (uint64_t)clock.tv_sec * 1000000000u + (uint64_t)clock.tv_nsec;
	ready = slot.last_ready;
	slices = 0;

	/*
	 * The descriptors are kept only where the program does not look: a
	 * thread past those has its CPU clock sampled, not its waits.
	 */
	if (slot.clock_only)
		return true;
	if (slot.fd < 0) {
		char path[64];
		schedstat_path(tid, path);
		int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			return false;
		slot.fd = keep_descriptor_apart(fd, true);
		if (slot.fd < 0) {
			slot.clock_only = true;
			return true;
		}
	}
	ssize_t got = syscall(SYS_pread64, slot.fd, text, sizeof text - 1, 0);
	if (got <= 0)
		return false;
	text[got] = '\0';
	const char *at = skip_count(text, nullptr);
	at = skip_count(at, &ready);
	skip_count(at, &slices);
	return true;
}

void forget(Watched &slot)
{
	if (slot.fd >= 0)
		syscall(SYS_close, slot.fd);
	slot.fd = -1;
}

/* One round over the threads; false when none of the program's is left. */
bool sample_round(void)
{
	int count = watched_count.load(std::memory_order_acquire);
	bool alive = false;

	for (int i = 0; i < count; i++) {
		Watched &slot = watched[i];
		int32_t tid = slot.tid.load(std::memory_order_seq_cst);
		if (tid <= 0) {
			if (tid < 0)
				forget(slot);
			else
				alive = true;	/* registering */
			continue;
		}
		alive = true;
		uint64_t run, ready, slices;
		if (!read_schedstat(slot, tid, run, ready, slices)) {
			/* Gone without its end being seen (a thread the program did not make). */
			forget(slot);
			if (slot.tid.compare_exchange_strong(tid, -1))
				leave_live();
			continue;
		}
		if (run == slot.last_run && ready == slot.last_ready) {
			if (slot.quiet_rounds >= quiet_rounds_sampled)
				continue;
			slot.quiet_rounds++;
		} else {
			slot.quiet_rounds = 0;
		}
		Stamp stamp = take_stamp();
		stamp.cpu_time = run;
		/* Ended since it was read: its end has a later order, so the sample is dropped. */
		if (slot.tid.load(std::memory_order_seq_cst) != tid ||
		    stopped.load(std::memory_order_seq_cst))
			continue;
		slot.last_run = run;
		slot.last_ready = ready;
		record_as(slot.thread, EV_CPU_SAMPLE, ready, slices, 0, stamp, nullptr, 0);
	}
	return alive || live_threads.load(std::memory_order_seq_cst) > 0;
}

uint64_t now_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/*
 * Waits for length ns, or less if the program's last thread ends, as
 * wake_word (read as seen before the round) says.
 */
void pause_for(uint64_t length, uint32_t seen)
{
	struct timespec timeout = {(time_t)(length / 1000000000u), (long)(length % 1000000000u)};

	if (live_threads.load(std::memory_order_seq_cst) <= 0)
		return;
	syscall(SYS_futex, &wake_word, FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

/* The sampler's own state: no number, no allocation. */
ThreadState sampler_state;

void *sample(void *)
{
	/* Every call it makes passes the interposers by, unrecorded. */
	inside = true;
	/* Named, for whoever counts the program's threads from outside. */
	syscall(SYS_prctl, PR_SET_NAME, "threadline-cpu", 0, 0, 0);
	sampler_state.thread = -1;
	self = adopt_thread_state(&sampler_state);
	while (!stopped.load(std::memory_order_relaxed)) {
		uint32_t seen = wake_word.load(std::memory_order_seq_cst);
		uint64_t began = now_ns();
		if (!sample_round())
			break;
		/* Never more than a fifth of a CPU, however many threads. */
		uint64_t took = now_ns() - began;
		pause_for(took * 4 > sample_period ? took * 4 : sample_period, seen);
	}
	for (int i = 0; i < watched_count.load(); i++)
		forget(watched[i]);
	/*
	 * With every thread of the program gone, this thread's end ends the
	 * process (exit(0)): that end is the program's, and recorded.
	 */
	inside = false;
	return nullptr;
}

} /* namespace */

namespace recorder {

void watch_thread(ThreadState *state)
{
	if (state == nullptr || state->thread < 0 || state->sample_slot != 0)
		return;
	int slot = watched_count.load(std::memory_order_relaxed);
	do {
		if (slot >= most_watched)
			return;	/* more threads than slots: the rest are not sampled */
	} while (!watched_count.compare_exchange_weak(slot, slot + 1));
	watched[slot].thread = state->thread;
	watched[slot].fd = -1;
	watched[slot].clock_only = false;
	state->sample_slot = slot + 1;
	live_threads.fetch_add(1, std::memory_order_seq_cst);
	watched[slot].tid.store((int32_t)syscall(SYS_gettid), std::memory_order_seq_cst);
}

void unwatch_thread(ThreadState *state)
{
	if (state == nullptr || state->thread < 0)
		return;
	last_ended.store(state->thread, std::memory_order_relaxed);
	if (state->sample_slot > 0 &&
	    watched[state->sample_slot - 1].tid.exchange(-1, std::memory_order_seq_cst) > 0)
		leave_live();
}

void thread_coming(void)
{
	live_threads.fetch_add(1, std::memory_order_seq_cst);
}

void thread_arrived(void)
{
	leave_live();
}

int32_t last_thread_ended(void)
{
	return last_ended.load(std::memory_order_relaxed);
}

void start_sampler(void)
{
	const char *explore = getenv(THREADLINE_EXPLORE_VARIABLE);
	pthread_attr_t attributes;
	sigset_t all, old;
	pthread_t thread;

	if (started.load(std::memory_order_relaxed) || started.exchange(true) ||
	    (explore != nullptr && *explore != '\0'))
		return;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	pthread_attr_init(&attributes);
	pthread_attr_setstacksize(&attributes, 65536);
	pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
	if (REAL(pthread_create)(&thread, &attributes, sample, nullptr) != 0) {
		/* Without it, the CPU time is known at events only. */
	}
	pthread_attr_destroy(&attributes);
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void stop_sampler(void)
{
	stopped.store(true, std::memory_order_seq_cst);
}

} /* namespace recorder */
