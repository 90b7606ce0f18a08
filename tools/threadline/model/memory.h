#ifndef THREADLINE_MODEL_MEMORY_H
#define THREADLINE_MODEL_MEMORY_H

/*
 * Memory accesses as steps of threadline --explore, for a program built
 * with -fsanitize=thread (the Request's object is the address, other the
 * size, value the code that made the access):
 *
 * - when two accesses are dependent: they touch the same 8-byte granule
 *   and one of them writes (a granule, not the very bytes, so that the
 *   happens-before of the search and its dependence agree; two
 *   accesses to different bytes of one granule are explored in both
 *   orders, which costs runs but loses none);
 * - the happens-before that such accesses add to the search's clocks;
 * - a thread that spins: one that reads the same memory from the same
 *   code again and again while nothing writes it waits, as if blocked,
 *   until another thread writes it;
 * - the races of a run: two accesses to the same bytes from different
 *   threads, one a write, not both atomic, that the program's
 *   synchronization does not order.
 *
 * Atomic operations are taken as sequentially consistent: the orders
 * explored are interleavings of whole accesses, and weaker memory
 * models (a load that sees an older store) are not explored.
 */
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/schedule.h"

/* Vector clocks, a count of steps for each thread: into takes the later of each. */
void join_clock(std::vector<int> &into, const std::vector<int> &from);
int clock_of(const std::vector<int> &clock, int thread);

bool is_memory_access(uint32_t kind);
bool access_writes(uint32_t kind);
bool access_is_atomic(uint32_t kind);

/* Two accesses share a granule and one writes. */
bool accesses_conflict(const Request &a, const Request &b);

/* What memory accesses add to a run's happens-before, by granule. */
class MemoryClocks {
public:
	void clear() { cells.clear(); }
	/* Joins into clock what the access must come after. */
	void before(const Request &access, std::vector<int> &clock) const;
	/* The access, done with clock. */
	void after(const Request &access, const std::vector<int> &clock);

private:
	struct Cell {
		std::vector<int> write;	/* of the last write */
		std::vector<int> reads;	/* the reads since */
	};
	std::map<uint64_t, Cell> cells;
};

/* Threads that spin on a read, as the steps of a run leave them. */
class SpinWatch {
public:
	/* Reads in a row of the same memory from the same code, nothing written between. */
	static const int spin_reads = 3;

	/* The thread's next step is such a read, once too often: it waits for a write. */
	bool spinning(int thread, const Request &request) const;
	void taken(int thread, const Request &request);
	void let_go(int thread) { spins[thread].count = 0; }

private:
	struct Spin {
		uint64_t address = 0, code = 0;
		int count = 0;
	};
	std::map<int, Spin> spins;
};

/*
 * The places in the executable whose accesses were choice points, as a
 * schedule carries them after its steps: "@1189,11a3", "@all" for every
 * access, "" at the granularity of calls.  schedule_text() appends it;
 * parse_schedule() takes a schedule's into parsed_places.
 */
extern std::string schedule_places;
struct Places {
	bool given = false;
	bool all = false;
	std::vector<uint64_t> sites;	/* offset + 1 */
};
extern Places parsed_places;
std::string places_text(const std::vector<uint64_t> &sites, bool all);
bool parse_places(const std::string &text, Places &places);

/* One access of a run. */
struct Access {
	int thread = 0;
	uint32_t kind = 0;
	uint64_t address = 0, size = 0, code = 0;
	int occurrence = 0;	/* this thread's earlier accesses from this code to this address */
};

/* A race in one run: "first" came first. */
struct RaceInRun {
	Access first, second;
};

/*
 * The races of a run of the given steps (thread, request), in the order
 * the second access came.  Happens-before: each thread's order, the
 * synchronization calls on one object in the order they came, a
 * creation before the thread's start, an end before its join, and the
 * atomic operations on one granule in the order they came.
 */
std::vector<RaceInRun> find_races(const std::vector<std::pair<int, Request>> &steps);

/* The races of every run explored, each told by the run that shows it best. */
struct RaceReport {
	Access first, second;
	std::string out;	/* the output of the run that shows it */
	int status = 0;
	std::string schedule;
	bool reversed = false;	/* the first run had the two the other way round */
	bool changed = false;	/* ... and this run's output differs from the first run's */
};

class RaceCollector {
public:
	void clear();
	void add_run(const std::vector<std::pair<int, Request>> &steps, const std::string &out,
	    int status, const std::string &schedule);
	const std::vector<RaceReport> &races() const { return reports; }

private:
	bool have_reference = false;
	std::string reference_out;
	int reference_status = 0;
	/* The orders of racing pairs in the first run, by who came first. */
	std::map<std::vector<uint64_t>, bool> reference_pairs;
	std::map<std::vector<uint64_t>, size_t> index;	/* by the lines, kinds and address */
	std::vector<RaceReport> reports;
};

#endif
