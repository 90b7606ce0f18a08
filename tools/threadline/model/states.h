#ifndef STATES_H
#define STATES_H

/*
 * What each thread of a Run (events.h) was doing, derived from its
 * events alone: the stretches of its life on a CPU and off one (and, off
 * a CPU, the wait that the events name), the locks it held, the CPUs it
 * ran on, and the counts that the summary reports.  Every view reads
 * these; none derives them again.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "model/names.h"
#include "reader/run.h"

enum StateKind {
	ST_RUNNING,	/* on a CPU */
	ST_OFF_CPU,	/* off a CPU, for no reason that the events name */
	ST_CREATING,	/* off a CPU inside pthread_create */
	ST_JOINING,	/* ... inside pthread_join; object: the thread */
	ST_MUTEX,	/* ... waiting for mutex object */
	ST_COND,	/* ... waiting on condition object */
	ST_SEM,		/* ... waiting on semaphore object */
	ST_RWLOCK,	/* ... waiting for read-write lock object */
	ST_BARRIER,	/* ... waiting at barrier object */
	ST_SLEEP,	/* ... asleep */
	ST_UNSEEN,	/* alive, but no event after this: unknown */
	ST_READY,	/* off a CPU, ready: waiting on a run queue for one */
	ST_KIND_COUNT
};

/*
 * "running", "off CPU", "creating", "joining", "waiting for a mutex", ...
 * Where the recorder's sampler read the threads' clocks (Run::samples),
 * a stretch off a CPU is "ready" for the time the thread waited on a run
 * queue, and only the rest is blocked (in the wait the events name, or
 * "off CPU" in a call not recorded).
 */
const char *state_name(StateKind kind);

/* "running", "off-cpu", "creating", "joining", "mutex", ...: one word */
const char *state_word(StateKind kind);

struct State {
	uint64_t begin, end;	/* ns */
	StateKind kind;
	uint64_t object;	/* the thread, mutex, ... the wait names; else 0 */
	int cpu;		/* the CPU it ran on (ST_RUNNING), or -1 */
	StateKind call;		/* running inside the call that waits as this kind,
				   else ST_KIND_COUNT */
};

/* A call that may wait (pthread_create, a join, a lock, ...), from its
   entry to its return; kind names it as the wait it is. */
struct Call {
	StateKind kind;
	uint64_t object;
	uint64_t begin, end;
	bool returned;		/* else it was still inside at its end */
};

/* "pthread_create", "pthread_join", "pthread_mutex_lock", ... */
const char *call_name(StateKind kind);

enum HoldKind { HOLD_MUTEX, HOLD_READ, HOLD_WRITE };

/* A lock held from an acquisition to its release. */
struct Hold {
	int thread;
	HoldKind kind;		/* a mutex, or a read-write lock to read or write */
	uint64_t object;
	uint64_t begin, end;	/* ns; never released: to the thread's end */
	bool released;
};

/* One moment of one thread: a failed try, a fatal signal. */
struct Mark {
	int thread;
	uint64_t time;
	EventKind kind;		/* EV_MUTEX_TRYLOCK, EV_SEM_TRYWAIT, EV_RWLOCK_LOCKED,
				   EV_FATAL_SIGNAL */
	uint64_t object;	/* the lock, or the signal */
};

struct ThreadStates {
	int thread = 0;
	bool present = false;	/* it did something recorded */
	std::string name;	/* "main", "thread 3" */
	std::string lane;	/* "thread 3 (sort)": with its start routine */
	int creator = -1;
	bool created = false;	/* made by a recorded pthread_create */
	uint64_t created_at = 0;	/* its creator's create-begin */
	uint64_t begin = 0, end = 0;	/* its life, ns */
	bool ended = false;	/* returned, exited, or ended the process */
	bool joined = false;
	uint64_t joined_at = 0;
	int joiner = -1;
	std::vector<State> states;	/* in time order, from begin to end */
	std::vector<Call> calls;	/* in order of entry */
	std::vector<int> cpus;		/* those it was seen on, ascending */
	std::vector<const Event *> lines;	/* its EV_LINE events */
	std::vector<size_t> holds;	/* its holds in Derived::holds */
};

struct Counts {
	int threads = 0, workers = 0, others = 0;
	int most_alive = 0;	/* by the order of events */
	int alive_at_end = 0;	/* threads that never ended */
	int creations = 0, failed_creations = 0;
	int joins = 0, detaches = 0, cancels = 0, thread_exits = 0;
	int mutexes = 0, mutex_acquisitions = 0, failed_trylocks = 0;
	int most_holders = 0;	/* of one mutex at once, by order */
	int cond_waits = 0, cond_signals = 0, cond_broadcasts = 0;
	int sem_waits = 0, sem_posts = 0, failed_trywaits = 0;
	int rwlock_reads = 0, rwlock_writes = 0, failed_rwlock_tries = 0;
	int barrier_waits = 0;
	int sleeps = 0;
	int lines = 0;
	/* Workers that printed, and those whose first line came before
	   their creator's first line after the pthread_create that made
	   them. */
	int printing_workers = 0, printed_before_creator = 0;
	uint64_t running = 0, off_cpu = 0;	/* all threads added up, ns */
	uint64_t in_create = 0, in_join = 0;	/* time inside the calls, ns */
	uint64_t in_state[ST_KIND_COUNT] = {};	/* time in each state, ns */
};

struct Derived {
	std::vector<ThreadStates> threads;	/* by thread number */
	std::vector<Hold> holds;
	std::vector<Mark> failed_tries;
	std::vector<Mark> fatal_signals;
	std::vector<int> cpus;		/* every CPU seen, ascending */
	Counts counts;
	uint64_t end_time = 0;
};

Derived derive(const Run &run);

#endif
