#ifndef THREADLINE_MODEL_EXPLORE_H
#define THREADLINE_MODEL_EXPLORE_H

/*
 * The search of threadline --explore, apart from any process: what the
 * synchronization objects hold as a run goes on (Objects: who may go on,
 * what each call returns), and which schedule to run next (Search:
 * dynamic partial-order reduction with sleep sets, after Flanagan and
 * Godefroid, 2005, then PCT sampling, after Burckhardt et al., 2010).
 *
 * A step is one thread going from one choice point to its next; the
 * Request (wire/schedule.h) says what its call is.  Two steps of
 * different threads are dependent when their order can matter: calls on
 * the same object, two writes to standard output, a creation and the new
 * thread's start, a thread's end and its join, and the end of the
 * process with anything.
 */
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "model/memory.h"
#include "wire/schedule.h"

/* The name of a call as a learner wrote it: "pthread_mutex_lock", ... */
const char *choice_call_name(const Request &request);

/* Whether a thread may take its step now. */
enum class Able { NO, YES, SPURIOUS };

/* What a blocked thread waits for. */
struct Blocked {
	int thread = 0;
	std::string waits_in;	/* the call */
	uint64_t object = 0;	/* its address */
	int held_by = -1;	/* the thread that holds it, or -1 */
};

/* The synchronization objects of one run, as the steps leave them. */
class Objects {
public:
	bool spurious = true;	/* condition waits may wake on nothing */

	/* The thread number that a handle (pthread_t) names, learnt at its start. */
	void learn_handle(int thread, uint64_t handle);
	int thread_of_handle(uint64_t handle) const;

	Able able(int thread, const Request &request) const;
	/* Takes the step; returns what the call returns. */
	int64_t take(int thread, const Request &request);
	Blocked blocked(int thread, const Request &request) const;
	bool ended(int thread) const { return ended_threads.count(thread) > 0; }
	/* The thread waits because it spins on a read (memory.h), not for an object. */
	bool spins_on(int thread, const Request &request) const
	{
		return spins.spinning(thread, request);
	}
	/* Lets a thread that spins read again, when no other thread can go on. */
	void let_spin(int thread) { spins.let_go(thread); }

private:
	struct Mutex {
		int owner = -1;
		int count = 0;
	};
	struct Waiter {
		int thread;
		bool eligible;	/* a signal came while it waited */
		bool woken;	/* a broadcast */
	};
	struct Cond {
		std::vector<Waiter> waiters;
		int tokens = 0;
	};
	struct RwLock {
		int writer = -1;
		std::multiset<int> readers;
	};
	struct Barrier {
		unsigned count = 0;
		unsigned arrived = 0;
		unsigned round = 0;
	};
	struct Once {
		int state = 0;	/* 0: not run, 1: running, 2: done */
		int runner = -1;
	};

	std::map<uint64_t, Mutex> mutexes;
	std::map<uint64_t, Cond> conds;
	std::map<uint64_t, int64_t> semaphores;
	std::map<uint64_t, RwLock> rwlocks;
	std::map<uint64_t, Barrier> barriers;
	std::map<uint64_t, Once> onces;
	std::map<int, unsigned> barrier_round;	/* the round each waiting thread is in */
	std::set<int> serial_threads;		/* the last to arrive, per round */
	std::set<std::pair<int, uint64_t>> woke_spuriously;
	std::set<int> ended_threads;
	std::map<uint64_t, int> handles;
	SpinWatch spins;

	const Waiter *waiter(uint64_t cond, int thread) const;
	void note_access(int thread, const Request &request);
	int64_t take_mutex(int thread, const Request &request);
	int64_t take_cond(int thread, const Request &request);
	int64_t take_semaphore(const Request &request);
	int64_t take_rwlock(int thread, const Request &request);
	int64_t take_other(int thread, const Request &request);
	bool mutex_free_for(uint64_t mutex, int thread) const;
};

/* The objects a step touches, as keys: at most two. */
void step_keys(const Request &request, int thread, uint64_t keys[2], int &count);

/* Whether two steps of different threads may be in either order with the same effect. */
bool independent(const Request &a, int a_thread, const Request &b, int b_thread);

/* A schedule as text: the thread of each step, "0x3.1.2x2"; and back. */
std::string schedule_text(const std::vector<int> &schedule);
bool parse_schedule(const std::string &text, std::vector<int> &schedule);

/*
 * The search over runs.  For each run: begin_run(), then at each state
 * choose() with the threads waiting at their choice points, and after
 * the run next_run() says whether there is another.
 */
class Search {
public:
	explicit Search(uint64_t seed = 1) : random(seed) {}

	void begin_run();
	/*
	 * The thread to run next among "waiting" (the able ones in "able"),
	 * or -1 if every able thread sleeps (the rest is known from other
	 * runs).  Sets "diverged" if the threads are not at the calls that
	 * they were at in an earlier run through the same steps.
	 */
	int choose(const std::map<int, Request> &waiting, const std::set<int> &able,
	    bool &diverged);
	/*
	 * The threads still at choice points when the run ended (a deadlock,
	 * the process's exit): their calls may race with the last steps.
	 */
	void observe(const std::map<int, Request> &waiting);
	/* The depth at which choose() found a difference, and its thread. */
	size_t divergence_depth = 0;
	int divergence_thread = -1;
	std::string divergence_was, divergence_now;	/* its calls then and now */

	bool next_run();
	/* Samples from here on: PCT with bugs of depth "depth" in mind. */
	void start_sampling(int depth);
	bool sampling() const { return pct; }
	const std::vector<int> &schedule() const { return chosen; }
	size_t longest = 0;	/* steps of the longest run */

private:
	struct Node {
		std::map<int, Request> waiting;
		std::set<int> able;
		std::set<int> backtrack, done, sleep;
		int chosen = -1;
	};
	std::vector<Node> nodes;
	size_t prefix = 0;	/* nodes taken as they are in this run */
	std::vector<int> chosen;
	/* Happens-before: a vector clock (by thread, of step depths + 1) per thread and object. */
	std::map<int, std::vector<int>> thread_clock;
	std::map<uint64_t, std::vector<int>> object_clock;
	std::vector<int> all_clock;
	std::vector<std::vector<int>> step_clock;
	std::vector<int> step_thread;
	std::vector<Request> step_request;
	std::map<int, uint32_t> last_seen;	/* the request sequence each thread was at */
	MemoryClocks memory;

	bool pct = false;
	int pct_depth = 3;
	std::mt19937_64 random;
	std::map<int, int> priority;
	std::vector<size_t> change_points;

	void add_races(const std::map<int, Request> &waiting);
	void add_backtrack(size_t depth, int thread);
	void add_source(size_t depth, int thread);
	void executed(size_t depth, int thread, const Request &request);
	int pick_fresh(const Node &node);
};

#endif
