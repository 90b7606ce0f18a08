/*
 * threadline --explore at the granularity of memory accesses
 * (explore_memory.h).
 *
 * gcc's -fsanitize=thread calls ThreadSanitizer's runtime before every
 * memory access and links the runtime as libtsan.so.2.  threadline puts
 * the folder of its own runtime of that name (recorder/tsan.cpp) first
 * in the explored program's LD_LIBRARY_PATH; the recorder takes it out
 * again as it starts, so that the program's children get the real one.
 * An access to memory other than the thread's own stack, made after the
 * program's first choice point (before it, the process has one thread),
 * is a choice point when the code
 * that makes it is among the places whose accesses conflicted with
 * another thread's in some run (recorder/memory.cpp keeps them, in the
 * memory shared with threadline).  For the search to run two
 * conflicting accesses the other way round, both must be choice points,
 * so a run that finds a new such place makes the exploration begin
 * again from the start, with the runs before it forgotten; once no run
 * finds one, every access left out touched memory that no other thread
 * touched in a conflicting way in any run explored.  The places go with
 * each schedule ("@" and their offsets), so that --replay stops at the
 * same ones.
 */
#include "cli/explore_memory.h"
#include "cli/outfile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cli/runner.h"
#include "model/memory.h"
#include "reader/debuginfo.h"
#include "reader/program_file.h"
#include "wire/schedule.h"

namespace {

bool memory_granularity;
std::string runtime_folder;

RaceCollector collected;

struct NamedRace {
	RaceReport race;
	std::string first, second, variable;
	bool named_variable;	/* the debugging information has its name */
};
std::vector<NamedRace> named;

/* The threads that seemed to spin and then went on: their code and memory. */
std::set<std::pair<uint64_t, uint64_t>> released_spins;
/* Those let go in the run now going on: the step, the thread and its read. */
struct LetGo {
	size_t step;
	int thread;
	Request read;
};
std::vector<LetGo> let_go_now;
std::vector<std::string> spin_texts;

/* The places' generation as the exploration began again, and the runs before. */
uint32_t round_generation;
long learning_runs;
long rounds;

/* Spins let go in one run before the thread is taken to spin for ever. */
const int most_spin_releases = 1000;

} /* namespace */

std::string hex(uint64_t value)
{
	char text[32];

	snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
	return text;
}

namespace {

/* The line of an access: the code address is the return address of the runtime's entry. */
std::string line_of(DebugInfo *info, uint64_t code)
{
	std::string line = code > 0 ? debug_info_line(info, code - 1) : "";

	return line.empty() ? hex(code) : line;
}

std::string variable_of(DebugInfo *info, uint64_t address)
{
	std::string name = debug_info_variable(info, address);

	return name.empty() ? "the memory at " + hex(address) : name;
}

const char *verb(uint32_t kind)
{
	switch (kind) {
	case CP_WRITE: return "wrote";
	case CP_ATOMIC_READ: return "atomically read";
	case CP_ATOMIC_WRITE: return "atomically wrote";
	case CP_ATOMIC_UPDATE: return "atomically updated";
	default: return "read";
	}
}

const char *noun(uint32_t kind)
{
	switch (kind) {
	case CP_WRITE: return "write";
	case CP_ATOMIC_READ: return "atomic read";
	case CP_ATOMIC_WRITE: return "atomic write";
	case CP_ATOMIC_UPDATE: return "atomic update";
	default: return "read";
	}
}

/* The line of out that tells it from the first run's output, or all of it. */
std::string telling_line(const std::string &out)
{
	std::string text = out;

	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	size_t newline = text.rfind('\n');
	/* The last line is where a lost update shows, in a program that prints its result. */
	return newline == std::string::npos ? text : text.substr(newline + 1);
}

} /* namespace */

bool choose_granularity(const char *program, const std::string &library)
{
	ProgramFile file;
	std::string error;

	memory_granularity = false;
	if (!read_program_file(find_in_path(program), file, error))
		return true;	/* not an ELF file (a script, say): its calls only */
	switch (file.instrumentation) {
	case NOT_INSTRUMENTED:
		return true;
	case RUNTIME_LINKED_IN:
		fprintf(stderr, "threadline: %s: its ThreadSanitizer runtime is linked into it, so "
		    "threadline cannot put its own in its place to make each memory access a choice "
		    "point; build it with -shared-libsan (clang -g -fsanitize=thread -shared-libsan) "
		    "or with gcc -g -fsanitize=thread, or without -fsanitize=thread to explore its "
		    "calls only\n", program);
		return false;
	case SHARED_RUNTIME:
		break;
	}
	runtime_folder = folder_of(library) + "/threadline-tsan";
	std::string runtime = runtime_folder + "/" + file.runtime;
	if (access(runtime.c_str(), R_OK) != 0) {
		fprintf(stderr, "threadline: %s: it needs %s, which threadline has no stand-in for "
		    "(%s: %s); build it with gcc -g -fsanitize=thread\n", program,
		    file.runtime.c_str(), runtime.c_str(), strerror(errno));
		return false;
	}
	memory_granularity = true;
	return true;
}

const char *granularity_name(void)
{
	return memory_granularity ? "memory" : "calls";
}

void use_memory_runtime(void)
{
	if (!memory_granularity)
		return;
	const char *path = getenv("LD_LIBRARY_PATH");
	std::string paths = runtime_folder;
	/* An empty entry would be the working folder: only a path given is kept. */
	if (path != nullptr && *path != '\0')
		paths += std::string(":") + path;
	setenv("LD_LIBRARY_PATH", paths.c_str(), 1);
	setenv(THREADLINE_RUNTIME_VARIABLE, runtime_folder.c_str(), 1);
}

void begin_memory_round(ScheduleShared *shared)
{
	MemorySites &set = shared->memory;
	std::vector<uint64_t> sites;

	round_generation = set.generation.load(std::memory_order_acquire);
	if (!memory_granularity) {
		schedule_places.clear();
		return;
	}
	for (uint32_t i = 0; i < memory_site_slots; i++) {
		uint64_t site = set.sites[i].load(std::memory_order_relaxed);
		if (site != 0)
			sites.push_back(site);
	}
	schedule_places = places_text(sites, set.everything.load() != 0);
}

bool memory_places_changed(ScheduleShared *shared)
{
	return shared->memory.generation.load(std::memory_order_acquire) != round_generation;
}

bool memory_places_grew(ScheduleShared *shared, long runs_so_far)
{
	if (shared->memory.generation.load(std::memory_order_acquire) == round_generation)
		return false;
	learning_runs += runs_so_far;
	rounds++;
	forget_races();
	return true;
}

void load_memory_places(ScheduleShared *shared)
{
	MemorySites &set = shared->memory;

	if (!parsed_places.given)
		return;
	set.everything.store(parsed_places.all);
	for (uint64_t site : parsed_places.sites)
		for (uint32_t i = memory_site_slot(site);; i = (i + 1) & (memory_site_slots - 1)) {
			uint64_t here = set.sites[i].load();
			if (here == site)
				break;
			if (here == 0) {
				set.sites[i].store(site);
				set.count.fetch_add(1);
				break;
			}
		}
	begin_memory_round(shared);
}

void write_granularity_note(FILE *out)
{
	if (memory_granularity) {
		fprintf(out, "threadline: each access to memory that two threads touched, one of them "
		    "writing, was a choice point; the rest (a thread's own stack, memory only one "
		    "thread used or all only read) changes nothing another thread sees%s; atomics "
		    "sequentially consistent: weaker memory models are not explored\n",
		    rounds == 0 ? "" : (" (found in " + std::to_string(learning_runs) + " run" +
		    (learning_runs == 1 ? "" : "s") + " before these)").c_str());
		return;
	}
	fprintf(out, "threadline: memory accesses were not choice points: a race that no call "
	    "stands between is not interleaved (build with gcc -g -fsanitize=thread to make each "
	    "access one)\n");
}

bool let_spinners_go(Objects &objects, const std::map<int, Request> &waiting,
    std::set<int> &able, std::set<int> &able_for_real, int &times, size_t step)
{
	bool any = false;

	for (const auto &[thread, request] : waiting)
		if (objects.spins_on(thread, request)) {
			if (times >= most_spin_releases)
				return false;
			objects.let_spin(thread);
			able.insert(thread);
			able_for_real.insert(thread);
			let_go_now.push_back(LetGo{step, thread, request});
			any = true;
		}
	if (any)
		times++;
	return any;
}

std::vector<std::string> spin_reasons(void)
{
	return spin_texts;
}

void collect_races(const std::vector<std::pair<int, Request>> &steps, const std::string &out,
    int status, const std::string &schedule, bool whole)
{
	/* A spin let go that ended in something else was a loop that only looked like one. */
	for (const LetGo &spin : let_go_now)
		for (size_t i = spin.step; i < steps.size(); i++)
			if (steps[i].first == spin.thread) {
				const Request &next = steps[i].second;
				if (next.kind != spin.read.kind || next.object != spin.read.object ||
				    next.value != spin.read.value) {
					released_spins.insert({spin.read.value, spin.read.object});
					break;
				}
			}
	let_go_now.clear();
	if (memory_granularity && whole)
		collected.add_run(steps, out, status, schedule);
}

void forget_races(void)
{
	collected.clear();
	released_spins.clear();
}

void name_races(pid_t pid)
{
	std::string error;
	DebugInfo *info = memory_granularity ? debug_info_open(pid, error) : nullptr;

	named.clear();
	for (const RaceReport &race : collected.races()) {
		NamedRace one;
		one.race = race;
		one.first = line_of(info, race.first.code);
		one.second = line_of(info, race.second.code);
		uint64_t address = std::min(race.first.address, race.second.address);
		one.named_variable = !debug_info_variable(info, address).empty();
		one.variable = variable_of(info, address);
		named.push_back(one);
	}
	spin_texts.clear();
	for (const auto &[code, address] : released_spins)
		spin_texts.push_back("a thread read " + variable_of(info, address) + " (" +
		    line_of(info, code) + ") again and again with nothing written to it, and went on "
		    "when no other thread could: threadline took it to spin, and the orders where "
		    "another thread comes between those reads were not all explored");
	debug_info_close(info);
}

void write_races(FILE *out)
{
	if (!memory_granularity)
		return;
	if (named.empty()) {
		fprintf(out, "threadline: no races: every two accesses to the same memory from two "
		    "threads, one a write, were ordered by the program's synchronization\n");
		return;
	}
	fprintf(out, "threadline: %zu race%s (two threads' accesses to the same memory, one a "
	    "write, that no synchronization orders):\n", named.size(), named.size() == 1 ? "" : "s");
	for (const NamedRace &n : named) {
		const RaceReport &r = n.race;
		std::string text = "thread " + std::to_string(r.first.thread) + " " + verb(r.first.kind) +
		    " " + n.variable + " (" + n.first + ") before thread " +
		    std::to_string(r.second.thread) + "'s " + noun(r.second.kind) + " of it (" +
		    n.second + ")" + (access_writes(r.second.kind) ? " landed" : "");
		if (r.changed)
			text += ": " + telling_line(r.out);
		else
			text += ", and the output was the same: " + telling_line(r.out);
		fprintf(out, "threadline:   %s\n", text.c_str());
		fprintf(out, "threadline:     schedule %s\n", r.schedule.c_str());
	}
}

nlohmann::json races_json(void)
{
	nlohmann::json list = nlohmann::json::array();

	for (const NamedRace &n : named)
		list.push_back({{"first", n.first}, {"second", n.second},
		    {"variable", n.named_variable ? nlohmann::json(n.variable) : nlohmann::json(nullptr)},
		    {"schedule", n.race.schedule}});
	return list;
}
