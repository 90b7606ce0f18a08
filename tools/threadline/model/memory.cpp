/*
 * Memory accesses as steps of threadline --explore (memory.h).
 */
#include "model/memory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <tuple>

#include "model/explore.h"

namespace {

// Accesses are compared by 8-byte granule: addresses 0x1000 and 0x1007 both shift down to 0x200,
// and 0x1008 starts granule 0x201.
const unsigned granule_shift = 3;

uint64_t first_granule(const Request &access)
{
	return access.object >> granule_shift;
}

uint64_t last_granule(const Request &access)
{
	// A size of 0 counts as one byte, or the last granule could fall below the first. Four bytes
	// at 0x1006 end at 0x1009, so they span granules 0x200 and 0x201.
	uint64_t size = access.other > 0 ? access.other : 1;
	return (access.object + size - 1) >> granule_shift;
}

bool ordered_before(const std::vector<int> &earlier_clock, int earlier_thread,
    const std::vector<int> &later_clock)
{
	// One component is enough: the later clock holds the earlier step's number in that thread's
	// slot only if a chain of synchronization carried it there.
	return clock_of(earlier_clock, earlier_thread) <= clock_of(later_clock, earlier_thread);
}

bool bytes_overlap(const Access &a, const Access &b)
{
	return a.address < b.address + std::max<uint64_t>(b.size, 1) &&
	    b.address < a.address + std::max<uint64_t>(a.size, 1);
}

} /* namespace */

std::string schedule_places;
Places parsed_places;

std::string places_text(const std::vector<uint64_t> &sites, bool all)
{
	if (all)
		return "@all";
	std::vector<uint64_t> sorted = sites;
	std::sort(sorted.begin(), sorted.end());
	std::string text;
	char hex[32];
	for (uint64_t site : sorted) {
		// Sites are kept as offset + 1, so site 0x118a prints as 1189; parse_places adds the 1
		// back.
		snprintf(hex, sizeof hex, "%llx", (unsigned long long)(site - 1));
		text += (text.empty() ? "@" : ",") + std::string(hex);
	}
	return text;
}

bool parse_places(const std::string &text, Places &places)
{
	places = Places();
	// Set before any parsing, so empty text succeeds as given with no sites.
	places.given = true;
	if (text == "all") {
		places.all = true;
		return true;
	}
	const char *at = text.c_str();
	while (*at != '\0') {
		char *end;
		// strtoull would skip blanks and take a sign, so each offset must begin with a hex digit.
		if (!isxdigit((unsigned char)*at))
			return false;
		unsigned long long offset = strtoull(at, &end, 16);
		// This also refuses the largest value, which strtoull returns when the digits overflow.
		if (offset >= (1ull << 48))
			return false;
		places.sites.push_back(offset + 1);
		at = end;
		if (*at == ',')
			at++;
		else if (*at != '\0')
			return false;
	}
	// A false return here or above leaves places partly filled, so callers must check the result
	// before using it.
	return places.sites.size() <= memory_site_slots / 2;
}

void join_clock(std::vector<int> &into, const std::vector<int> &from)
{
	if (into.size() < from.size())
		into.resize(from.size(), 0);
	for (size_t i = 0; i < from.size(); i++)
		into[i] = std::max(into[i], from[i]);
}

int clock_of(const std::vector<int> &clock, int thread)
{
	// A clock shorter than the thread's number has seen no step of that thread, which counts as 0.
	return (size_t)thread < clock.size() ? clock[thread] : 0;
}

bool is_memory_access(uint32_t kind)
{
	return kind == CP_READ || kind == CP_WRITE || kind == CP_ATOMIC_READ ||
	    kind == CP_ATOMIC_WRITE || kind == CP_ATOMIC_UPDATE;
}

bool access_writes(uint32_t kind)
{
	return kind == CP_WRITE || kind == CP_ATOMIC_WRITE || kind == CP_ATOMIC_UPDATE;
}

bool access_is_atomic(uint32_t kind)
{
	return kind == CP_ATOMIC_READ || kind == CP_ATOMIC_WRITE || kind == CP_ATOMIC_UPDATE;
}

bool accesses_conflict(const Request &a, const Request &b)
{
	if (!access_writes(a.kind) && !access_writes(b.kind))
		return false;
	return first_granule(a) <= last_granule(b) && first_granule(b) <= last_granule(a);
}

void MemoryClocks::before(const Request &access, std::vector<int> &clock) const
{
	bool writes = access_writes(access.kind);

	for (uint64_t g = first_granule(access); g <= last_granule(access); g++) {
		auto found = cells.find(g);
		if (found == cells.end())
			continue;
		// A read must follow only the last write; a write must also follow the reads made since
		// it.
		join_clock(clock, found->second.write);
		if (writes)
			join_clock(clock, found->second.reads);
	}
}

void MemoryClocks::after(const Request &access, const std::vector<int> &clock)
{
	bool writes = access_writes(access.kind);

	for (uint64_t g = first_granule(access); g <= last_granule(access); g++) {
		Cell &cell = cells[g];
		if (writes) {
			// Replacing the clock loses nothing only if the caller ran before() into it first,
			// since it then already covers the old write and the reads cleared here.
			cell.write = clock;
			cell.reads.clear();
		} else {
			join_clock(cell.reads, clock);
		}
	}
}

bool SpinWatch::spinning(int thread, const Request &request) const
{
	if (request.kind != CP_READ && request.kind != CP_ATOMIC_READ)
		return false;
	auto found = spins.find(thread);
	// With spin_reads at 3, three equal reads are let through and the fourth is held until a write
	// resets the count.
	return found != spins.end() && found->second.address == request.object &&
	    found->second.code == request.value && found->second.count >= spin_reads;
}

void SpinWatch::taken(int thread, const Request &request)
{
	Spin &mine = spins[thread];

	if (request.kind == CP_READ || request.kind == CP_ATOMIC_READ) {
		if (mine.address == request.object && mine.code == request.value) {
			mine.count++;
		} else {
			mine.address = request.object;
			mine.code = request.value;
			mine.count = 1;
		}
		return;
	}
	// Any step other than a read ends the thread's own streak, even a call that touches no memory.
	mine = Spin();
	if (!is_memory_access(request.kind))
		return;
	/* A write lets every thread that spins on its memory read it again. */
	Request spun;
	spun.kind = CP_READ;
	for (auto &[other, spin] : spins) {
		spun.object = spin.address;
		// The spun read is taken as one byte, so a write anywhere in that byte's granule wakes the
		// spinner.
		spun.other = 1;
		if (spin.count > 0 && accesses_conflict(request, spun))
			spin.count = 0;
	}
}

// Replays the steps with one vector clock per thread. Calls and atomics pass clocks on through
// object_clock, but plain accesses do not, so their mere order in the run never hides a race.
std::vector<RaceInRun> find_races(const std::vector<std::pair<int, Request>> &steps)
{
	struct Seen {
		Access access;
		std::vector<int> clock;
	};
	std::map<int, std::vector<int>> thread_clock;
	std::map<uint64_t, std::vector<int>> object_clock;
	/* Per granule, the latest read and write of each thread. */
	std::map<uint64_t, std::map<std::pair<int, bool>, Seen>> latest;
	std::map<std::tuple<int, uint64_t, uint64_t>, int> occurrences;
	std::vector<RaceInRun> races;

	for (size_t depth = 0; depth < steps.size(); depth++) {
		int thread = steps[depth].first;
		const Request &request = steps[depth].second;
		std::vector<int> clock = thread_clock[thread];
		bool memory = is_memory_access(request.kind);
		uint64_t keys[2];
		int count = 0;

		if (!memory) {
			step_keys(request, thread, keys, count);
		} else if (access_is_atomic(request.kind)) {
			/* An atomic operation synchronizes with those before it on its granule. */
			keys[0] = ~(first_granule(request));
			count = 1;
		}
		for (int i = 0; i < count; i++) {
			auto found = object_clock.find(keys[i]);
			if (found != object_clock.end())
				join_clock(clock, found->second);
		}
		if (clock.size() <= (size_t)thread)
			clock.resize(thread + 1, 0);
		// Steps are numbered from 1 so that 0 can mean never seen. This must precede the stores
		// below, or whoever synchronizes with this step later would not be ordered after it.
		clock[thread] = (int)depth + 1;
		for (int i = 0; i < count; i++)
			object_clock[keys[i]] = clock;
		// The new thread starts from its creator's clock, so everything done before the creation
		// is ordered before its steps.
		if (request.kind == CP_CREATE)
			thread_clock[(int)request.object] = clock;
		thread_clock[thread] = clock;
		if (!memory)
			continue;

		Access access;
		access.thread = thread;
		access.kind = request.kind;
		access.address = request.object;
		access.size = request.other;
		access.code = request.value;
		access.occurrence = occurrences[{thread, request.value, request.object}]++;
		bool writes = access_writes(request.kind);
		bool atomic = access_is_atomic(request.kind);
		bool raced = false;
		// One race at most is reported for each access, so an overlap that spans two granules is
		// not told twice.
		for (uint64_t g = first_granule(request); g <= last_granule(request) && !raced; g++) {
			auto cell = latest.find(g);
			if (cell == latest.end())
				continue;
			for (const auto &[key, seen] : cell->second) {
				if (key.first == thread || (!writes && !key.second))
					continue;
				if (atomic && access_is_atomic(seen.access.kind))
					continue;
				// Sharing a granule is not enough: one-byte writes at 0x1000 and 0x1001 meet here
				// but do not race.
				if (!bytes_overlap(seen.access, access))
					continue;
				if (ordered_before(seen.clock, seen.access.thread, clock))
					continue;
				races.push_back(RaceInRun{seen.access, access});
				raced = true;
				break;
			}
		}
		// Stored only after the search, under every granule touched, replacing this thread's
		// previous access of the same sort.
		for (uint64_t g = first_granule(request); g <= last_granule(request); g++)
			latest[g][{thread, writes}] = Seen{access, clock};
	}
	return races;
}

namespace {

/* What names a race whatever the run and the order: the lines, the kinds, the memory. */
std::vector<uint64_t> race_key(const Access &first, const Access &second)
{
	std::pair<uint64_t, uint64_t> one(first.code, access_writes(first.kind));
	std::pair<uint64_t, uint64_t> other(second.code, access_writes(second.kind));

	// Sorting the two sides gives one key whichever access came first.
	if (other < one)
		std::swap(one, other);
	return {one.first, one.second, other.first, other.second,
	    std::min(first.address, second.address)};
}

/* What names a pair of accesses within the runs: their threads and places. */
std::vector<uint64_t> pair_key(const Access &a, const Access &b)
{
	// Order matters here, unlike in race_key: add_run looks up the swapped pair to learn whether
	// the first run had it the other way round.
	return {(uint64_t)a.thread, a.code, a.address, (uint64_t)a.occurrence, a.kind,
	    (uint64_t)b.thread, b.code, b.address, (uint64_t)b.occurrence, b.kind};
}

int rank(const RaceReport &report)
{
	// Lower is better: a changed output beats a mere reversal, which beats neither.
	return report.changed ? 0 : report.reversed ? 1 : 2;
}

} /* namespace */

void RaceCollector::clear()
{
	*this = RaceCollector();
}

void RaceCollector::add_run(const std::vector<std::pair<int, Request>> &steps,
    const std::string &out, int status, const std::string &schedule)
{
	std::vector<RaceInRun> races = find_races(steps);
	bool first_run = !have_reference;

	// The first run added becomes the reference for all later ones, so the order of calls matters
	// after clear().
	if (first_run) {
		have_reference = true;
		reference_out = out;
		reference_status = status;
		for (const RaceInRun &race : races)
			reference_pairs[pair_key(race.first, race.second)] = true;
	}
	for (const RaceInRun &race : races) {
		RaceReport report;
		report.first = race.first;
		report.second = race.second;
		report.out = out;
		report.status = status;
		report.schedule = schedule;
		report.reversed = !first_run && reference_pairs.count(pair_key(race.second, race.first));
		report.changed = report.reversed && (out != reference_out || status != reference_status);
		std::vector<uint64_t> key = race_key(race.first, race.second);
		auto known = index.find(key);
		if (known == index.end()) {
			index[key] = reports.size();
			reports.push_back(report);
		} else if (rank(report) < rank(reports[known->second])) {
			// Replaced in place, so the positions in index stay valid; on equal rank the earlier
			// run's report is kept.
			reports[known->second] = report;
		}
	}
}
