/*
 * Memory accesses as choice points, for a program built with
 * -fsanitize=thread and explored with threadline's own runtime in place
 * of ThreadSanitizer's (tsan.cpp hands each access here).
 *
 * The runtime has already left out the calling thread's own stack.
 * Accesses made before the snapshot are left out too: until then the
 * process has one thread (every creation is a choice point), so there is
 * nothing to choose, and the runs start from what they left.
 *
 * After it, an access is a choice point when the code that makes it is
 * in the set of places that threadline keeps for the whole exploration
 * (wire/schedule.h): the places whose accesses conflicted, in some run,
 * with another thread's access to the same memory (the same granule of
 * 8 bytes, one of the two a write).  For the search to run two such
 * accesses the other way round, both must be choice points, so both
 * places go in.  Every run keeps, for each granule it touches, the
 * places that touched it and by which thread; a conflict between two
 * threads whose places are not both in the set adds them and bumps the
 * set's generation, and threadline explores again from the start with
 * the larger set.  So, once no run adds a place, every access left out
 * touched memory that no other thread touched in a conflicting way in
 * any run explored: moving it within its thread's step changes nothing
 * another thread sees.  Memory that only one thread uses, and memory
 * that threads only read, cost one look-up here.  Code outside the
 * executable (an instrumented library) is always a choice point.
 */
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>

#include "recorder/memory.h"
#include "recorder/recorder.h"
#include "recorder/schedule.h"
#include "wire/schedule.h"
#include "wire/wire.h"

namespace recorder {

namespace {

uintptr_t program_low, program_high;	/* the executable's code */

int find_program(struct dl_phdr_info *info, size_t, void *)
{
	/* The first object listed is the executable itself. */
	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
		if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_X))
			continue;
		uintptr_t low = info->dlpi_addr + segment->p_vaddr;
		if (program_low == 0 || low < program_low)
			program_low = low;
		program_high = std::max<uintptr_t>(program_high, low + segment->p_memsz);
	}
	program_base = info->dlpi_addr;
	return 1;
}

/* Which places touched a granule in this run, and how. */
const int places_per_granule = 6;
const int32_t many_threads = -2;

struct Place {
	uint64_t site;		/* offset in the executable + 1; 0: elsewhere */
	int32_t thread;		/* or many_threads */
	uint32_t writes;
};

struct Granule {
	uint64_t key;		/* the granule's number + 1 */
	int count;
	Place places[places_per_granule];
};

const uint64_t granule_slots = 1u << 16;
Granule *granules;		/* this run's; made in the run's process */
uint64_t granules_used;

bool in_set(MemorySites &set, uint64_t site)
{
	for (uint32_t i = memory_site_slot(site), n = 0; n < memory_site_slots;
	    i = (i + 1) & (memory_site_slots - 1), n++) {
		uint64_t here = set.sites[i].load(std::memory_order_acquire);
		if (here == site)
			return true;
		if (here == 0)
			return false;
	}
	return false;
}

void add_to_set(MemorySites &set, uint64_t site)
{
	if (site == 0 || set.everything.load(std::memory_order_relaxed) || in_set(set, site))
		return;
	if (set.count.load(std::memory_order_relaxed) >= memory_site_slots / 2) {
		set.everything.store(1, std::memory_order_release);
	} else {
		for (uint32_t i = memory_site_slot(site);; i = (i + 1) & (memory_site_slots - 1)) {
			uint64_t empty = 0;
			if (set.sites[i].compare_exchange_strong(empty, site) || empty == site)
				break;
		}
		set.count.fetch_add(1, std::memory_order_relaxed);
	}
	set.generation.fetch_add(1, std::memory_order_release);
}

Granule *granule_of(uint64_t number)
{
	if (granules == nullptr) {
		void *map = mmap(nullptr, granule_slots * sizeof(Granule), PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (map == MAP_FAILED)
			return nullptr;
		granules = static_cast<Granule *>(map);
	}
	uint64_t key = number + 1;
	for (uint64_t i = (key * 0x9e3779b97f4a7c15ull) >> 48;; i = (i + 1) & (granule_slots - 1)) {
		Granule *g = &granules[i];
		if (g->key == key)
			return g;
		if (g->key == 0) {
			if (granules_used >= granule_slots / 2)
				return nullptr;
			granules_used++;
			g->key = key;
			return g;
		}
	}
}

/*
 * Notes the access in this run's granules; adds the places of a
 * conflict between two threads to the set.
 */
void note_access(MemorySites &set, uint64_t address, uint32_t size, bool writes, uint64_t site,
    int32_t thread)
{
	uint64_t first = address >> 3, last = (address + (size ? size : 1) - 1) >> 3;

	if (last - first > 512) {
		/* A long range: its place is a choice point, and so is every other. */
		set.everything.store(1, std::memory_order_release);
		set.generation.fetch_add(1, std::memory_order_release);
		return;
	}
	for (uint64_t number = first; number <= last; number++) {
		Granule *g = granule_of(number);
		if (g == nullptr) {
			set.everything.store(1, std::memory_order_release);
			set.generation.fetch_add(1, std::memory_order_release);
			return;
		}
		Place *mine = nullptr;
		for (int i = 0; i < g->count; i++) {
			Place &p = g->places[i];
			if ((writes || p.writes) && p.thread != thread) {
				add_to_set(set, p.site);
				add_to_set(set, site);
			}
			if (p.site == site)
				mine = &p;
		}
		if (mine == nullptr) {
			if (g->count == places_per_granule) {
				set.everything.store(1, std::memory_order_release);
				set.generation.fetch_add(1, std::memory_order_release);
				return;
			}
			mine = &g->places[g->count++];
			mine->site = site;
			mine->thread = thread;
			mine->writes = 0;
		}
		if (mine->thread != thread)
			mine->thread = many_threads;
		mine->writes |= writes;
	}
}

} /* namespace */

uintptr_t program_base;

void hide_memory_runtime(void)
{
	const char *folder = getenv(THREADLINE_RUNTIME_VARIABLE);
	const char *path = getenv("LD_LIBRARY_PATH");

	if (folder == nullptr)
		return;
	size_t length = strlen(folder);
	if (path != nullptr && strncmp(path, folder, length) == 0) {
		if (path[length] == '\0')
			unsetenv("LD_LIBRARY_PATH");
		else if (path[length] == ':')
			setenv("LD_LIBRARY_PATH", path + length + 1, 1);
	}
	unsetenv(THREADLINE_RUNTIME_VARIABLE);
	dl_iterate_phdr(find_program, nullptr);
}

} /* namespace recorder */

using namespace recorder;

extern "C" void threadline_memory_access(const void *address, uint32_t size, uint32_t how,
    const void *code)
{
	if (!scheduling || !active() || !serving_runs())
		return;
	ChoiceKind kind;
	switch (how) {
	case WIRE_ACCESS_ATOMIC_READ:
		kind = CP_ATOMIC_READ;
		break;
	case WIRE_ACCESS_ATOMIC_WRITE:
		kind = CP_ATOMIC_WRITE;
		break;
	case WIRE_ACCESS_ATOMIC_UPDATE:
		kind = CP_ATOMIC_UPDATE;
		break;
	case WIRE_ACCESS_WRITE:
		kind = CP_WRITE;
		break;
	default:
		kind = CP_READ;
		break;
	}
	ScheduleShared *shared = schedule_shared();
	ThreadState *state = me();
	if (state == nullptr)
		return;
	uintptr_t where = (uintptr_t)code;
	uint64_t site = where >= program_low && where < program_high ? where - program_base + 1 : 0;
	note_access(shared->memory, (uint64_t)address, size, (how & WIRE_ACCESS_WRITE) != 0, site,
	    state->thread);
	if (site != 0 && !shared->memory.everything.load(std::memory_order_acquire) &&
	    !in_set(shared->memory, site))
		return;
	choice_point(kind, (uint64_t)address, size, (uint64_t)code);
}
