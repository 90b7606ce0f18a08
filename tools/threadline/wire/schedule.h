#ifndef THREADLINE_WIRE_SCHEDULE_H
#define THREADLINE_WIRE_SCHEDULE_H

/*
 * How threadline --explore runs one thread of the program at a time:
 * a second memory file (THREADLINE_EXPLORE names its descriptor) that
 * the recorder maps shared, holding one slot per thread and two futex
 * words.
 *
 * At each choice point a thread writes what it is about to do into its
 * slot (a Request), marks the slot posted, rings the doorbell (bumps it
 * and wakes it) and waits on its slot's "go" word.  threadline waits on
 * the doorbell, picks the thread to run, writes the call's result into
 * its slot and bumps "go".  So between two choice points exactly one
 * thread runs program code, and nothing is polled: both sides sleep in
 * futex waits.
 *
 * The fork server: at its first choice point, while it has one thread,
 * the process stops and serves runs.  Each bump of "command" asks for
 * one run: the server forks, the child goes on from that choice point,
 * and the server waits for it and stores its wait status.  So no run
 * pays for exec and dynamic loading.
 *
 * choice_point() is the one entry for every kind of choice point
 * (recorder/schedule.h); a memory access from an instrumented build can
 * be one of them too (CP_READ, CP_WRITE and the atomic kinds: object the
 * address, other the size, value the instruction).
 */
#include <stdint.h>

#include <atomic>

#define THREADLINE_EXPLORE_VARIABLE "THREADLINE_EXPLORE"

/*
 * For a program built with -fsanitize=thread, threadline puts the folder
 * of its own runtime (recorder/tsan.cpp) first in LD_LIBRARY_PATH and
 * names it here; the recorder takes it out of both at once, so that the
 * program and its children see the path as it was.
 */
#define THREADLINE_RUNTIME_VARIABLE "THREADLINE_TSAN_FOLDER"

const uint64_t schedule_magic = 0x316c6465686373ull;	/* "schedl1" */
const uint32_t schedule_slots = 4096;

/* What a thread is about to do at a choice point. */
enum ChoiceKind : uint32_t {
	CP_NONE,
	CP_START,		/* the thread's first step */
	CP_END,			/* it returns, exits or is cancelled */
	CP_CREATE,		/* object: the new thread's number */
	CP_JOIN,		/* object: the handle (pthread_t) joined */
	CP_EXIT,		/* the process ends; value: the status */
	CP_OUTPUT,		/* a write to standard output; value: a hash of
				   the bytes, other: their count */
	CP_MUTEX_LOCK,		/* object; value: the mutex's type */
	CP_MUTEX_TRYLOCK,
	CP_MUTEX_UNLOCK,
	CP_COND_WAIT,		/* object: the cond; other: the mutex */
	CP_COND_WOKEN,		/* the wait's return, the mutex held again */
	CP_COND_SIGNAL,
	CP_COND_BROADCAST,
	CP_SEM_INIT,		/* value: the count */
	CP_SEM_WAIT,		/* value: the count the semaphore has now */
	CP_SEM_TRYWAIT,
	CP_SEM_POST,
	CP_RWLOCK_LOCK,		/* other: 0 to read, 1 to write */
	CP_RWLOCK_TRYLOCK,
	CP_RWLOCK_UNLOCK,
	CP_BARRIER_INIT,	/* value: the count */
	CP_BARRIER_WAIT,	/* value: the count as the barrier holds it */
	CP_BARRIER_DONE,
	CP_ONCE,		/* pthread_once entered */
	CP_ONCE_DONE,		/* ... returned */
	CP_SPIN_LOCK,
	CP_SPIN_TRYLOCK,
	CP_SPIN_UNLOCK,
	CP_READ,		/* a memory access: object the address, other the size,
				   value the code that made it */
	CP_WRITE,
	CP_ATOMIC_READ,		/* an atomic operation, sequentially consistent */
	CP_ATOMIC_WRITE,
	CP_ATOMIC_UPDATE,	/* a read and a write at once: exchange, fetch_add, CAS */
	CP_KIND_COUNT
};

/* A slot's state, as the thread in it leaves it. */
enum SlotState : uint32_t {
	SLOT_FREE,		/* no thread */
	SLOT_RUNNING,		/* running between choice points */
	SLOT_POSTED,		/* waiting at a choice point */
	SLOT_GONE,		/* ended */
};

struct Request {
	uint32_t kind;		/* ChoiceKind */
	uint32_t sequence;	/* the thread's choice points so far */
	uint64_t object;
	uint64_t other;
	uint64_t value;
};

struct alignas(64) Slot {
	std::atomic<uint32_t> state;
	std::atomic<uint32_t> go;	/* futex: bumped when the thread may go on */
	Request request;
	int64_t result;			/* the call's result, as threadline decided it */
	uint64_t handle;		/* pthread_self() */
	int32_t tid;			/* the kernel's thread id */
	int32_t create_failed;		/* its creation returned an error */
};

/*
 * The code whose memory accesses are choice points, for a program built
 * with -fsanitize=thread (recorder/memory.cpp): the places in the
 * executable (offset + 1, an open-addressed set) that made an access
 * that another thread's access to the same memory conflicted with, in
 * some run.  The recorder adds to it and bumps "generation"; threadline
 * then explores again from the start.
 */
const uint32_t memory_site_slots = 4096;

struct MemorySites {
	std::atomic<uint32_t> generation;
	std::atomic<uint32_t> everything;	/* every access is a choice point */
	std::atomic<uint32_t> count;
	uint32_t padding;
	std::atomic<uint64_t> sites[memory_site_slots];
};

/* Where a site goes in the set. */
inline uint32_t memory_site_slot(uint64_t site)
{
	return (uint32_t)((site * 0x9e3779b97f4a7c15ull) >> 52) & (memory_site_slots - 1);
}

struct ScheduleShared {
	uint64_t magic;
	uint32_t slot_count;
	uint32_t spurious;		/* condition waits may wake without a signal */
	std::atomic<uint32_t> doorbell;	/* futex: bumped by the program's side */
	std::atomic<uint32_t> command;	/* futex: bumped by threadline for a run */
	std::atomic<uint32_t> quit;	/* the server ends instead of forking */
	std::atomic<uint32_t> ready;	/* the server took its snapshot */
	std::atomic<int32_t> run_pid;	/* the run's process, 0 between runs */
	std::atomic<uint32_t> runs_done;	/* runs the server saw end */
	int32_t run_status;		/* the last run's wait status */
	int32_t server_pid;
	std::atomic<uint32_t> clock_read;	/* the program read the time */
	std::atomic<uint32_t> unscheduled;	/* a thread beyond the slots ran on its own */
	Slot slots[schedule_slots];
	MemorySites memory;
};

/* A hash of the bytes a thread writes, to tell two runs' outputs apart. */
inline uint64_t output_hash(const char *text, uint64_t length, uint64_t hash = 14695981039346656037ull)
{
	for (uint64_t i = 0; i < length; i++)
		hash = (hash ^ (unsigned char)text[i]) * 1099511628211ull;
	return hash;
}

#endif
