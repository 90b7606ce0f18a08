/*
 * The names of the events, and the reading of the transport (transport.h)
 * into a Run: every record published, in order, with objects and threads
 * numbered as events.h says.  The file is the program's memory too, so
 * nothing in it is trusted: a record that does not fit is left out.
 */
#include "reader/transport.h"

#include "reader/symbols.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

const char *event_name(EventKind kind)
{
	static const char *const names[EV_KIND_COUNT] = {
		"load", "thread-start", "thread-return", "thread-exit",
		"create-begin", "create-end", "join-begin", "join-end",
		"detach", "cancel",
		"mutex-lock", "mutex-locked", "mutex-trylock", "mutex-unlock",
		"cond-wait", "cond-woken", "cond-signal", "cond-broadcast",
		"sem-wait", "sem-woken", "sem-trywait", "sem-post",
		"rwlock-ask", "rwlock-locked", "rwlock-unlock",
		"barrier-wait", "barrier-done",
		"sleep", "awake", "line", "fatal-signal", "process-exit", "exec",
		"thread-cancelled", "sem-init", "signal-set", "signal-handler",
		"signal-handled", "output-lost",
		"once-begin", "once-ran", "once-end",
		"spin-lock", "spin-locked", "spin-trylock", "spin-unlock",
		"cpu-sample",
	};

	return (unsigned)kind < EV_KIND_COUNT ? names[kind] : "unknown";
}

namespace {

/* Numbers the objects of one kind, 1, 2, ... in order of first use. */
struct Numbering {
	std::unordered_map<uint64_t, uint64_t> number;

	uint64_t of(uint64_t address)
	{
		auto found = number.find(address);
		if (found != number.end())
			return found->second;
		uint64_t next = number.size() + 1;
		number.emplace(address, next);
		return next;
	}
};

enum ObjectKind { MUTEX, COND, SEM, RWLOCK, BARRIER, ONCE, SPIN, NOT_AN_OBJECT };

ObjectKind object_kind(uint16_t kind)
{
	switch (kind) {
	case EV_MUTEX_LOCK: case EV_MUTEX_LOCKED: case EV_MUTEX_TRYLOCK:
	case EV_MUTEX_UNLOCK:
		return MUTEX;
	case EV_COND_WAIT: case EV_COND_WOKEN: case EV_COND_SIGNAL:
	case EV_COND_BROADCAST:
		return COND;
	case EV_SEM_WAIT: case EV_SEM_WOKEN: case EV_SEM_TRYWAIT: case EV_SEM_POST:
	case EV_SEM_INIT:
		return SEM;
	case EV_RWLOCK_ASK: case EV_RWLOCK_LOCKED: case EV_RWLOCK_UNLOCK:
		return RWLOCK;
	case EV_BARRIER_WAIT: case EV_BARRIER_DONE:
		return BARRIER;
	case EV_ONCE_BEGIN: case EV_ONCE_RAN: case EV_ONCE_END:
		return ONCE;
	case EV_SPIN_LOCK: case EV_SPIN_LOCKED: case EV_SPIN_TRYLOCK: case EV_SPIN_UNLOCK:
		return SPIN;
	default:
		return NOT_AN_OBJECT;
	}
}

/* Every whole record of one chunk. */
void read_chunk(const char *chunk, uint64_t chunk_bytes, std::vector<Event> &events)
{
	WireCursor cursor = wire_cursor(chunk, chunk_bytes);
	Event event;
	const char *text;

	while (wire_next(cursor, event, text)) {
		event.text.assign(text, event.text_length);
		events.push_back(std::move(event));
	}
}

/* Handles and addresses become the numbers of a Run, in order. */
void number_objects(Run &run)
{
	const uint64_t unknown = ~0ull;
	Numbering objects[NOT_AN_OBJECT];
	std::unordered_map<uint64_t, int32_t> thread_of_handle;
	int32_t last_thread = 0;

	for (const Event &event : run.events)
		last_thread = std::max(last_thread, event.thread);
	for (Event &event : run.events) {
		ObjectKind kind = object_kind(event.kind);
		if (kind != NOT_AN_OBJECT) {
			event.object = objects[kind].of(event.object);
			if (event.kind == EV_COND_WAIT || event.kind == EV_COND_WOKEN)
				event.other = objects[MUTEX].of(event.other);
			continue;
		}
		switch (event.kind) {
		case EV_CREATE_BEGIN:
			if (event.object <= run.events.size())
				last_thread = std::max(last_thread, (int32_t)event.object);
			break;
		case EV_THREAD_START:
			thread_of_handle[event.other] = event.thread;
			event.other = 0;
			break;	/* its routine is named below */
		case EV_CREATE_END:
			if (event.result == 0)
				thread_of_handle[event.other] = (int32_t)event.object;
			event.other = 0;
			break;
		case EV_JOIN_BEGIN: case EV_JOIN_END: case EV_DETACH: case EV_CANCEL: {
			auto found = thread_of_handle.find(event.object);
			event.object = found != thread_of_handle.end() ?
			    (uint64_t)found->second : unknown;
			break;
		}
		default:
			break;
		}
	}
	run.threads.assign((size_t)last_thread + 1, ThreadInfo());
	for (size_t i = 0; i < run.threads.size(); i++) {
		run.threads[i].thread = (int32_t)i;
		run.threads[i].role = i == 0 ? "main" : "other";
	}
	for (const Event &event : run.events)
		if (event.kind == EV_CREATE_BEGIN && event.object < run.threads.size()) {
			run.threads[event.object].creator = event.thread;
			run.threads[event.object].role = "worker";
		}
}

/*
 * A thread's start names its routine by the file it is in (text) and
 * its offset there (object): the routine's name is looked up in the
 * file's symbol table, and the start keeps no more of it.
 */
void name_routines(Run &run)
{
	SymbolTables tables;

	for (Event &event : run.events) {
		if (event.kind != EV_THREAD_START)
			continue;
		if (!event.text.empty() && (size_t)event.thread < run.threads.size() &&
		    run.threads[event.thread].routine.empty())
			run.threads[event.thread].routine = tables.function_at(event.text, event.object);
		event.text.clear();
		event.text_length = 0;
		event.object = 0;
	}
}

} /* namespace */

bool read_transport(int fd, uint64_t ended_at, Run &run, std::string &error)
{
	TransportHeader header;
	struct stat status;

	if (fstat(fd, &status) != 0 || (uint64_t)status.st_size < sizeof(TransportHeader) ||
	    pread(fd, static_cast<void *>(&header), sizeof header, 0) != (ssize_t)sizeof header) {
		error = "the transport is gone";
		return false;
	}
	if (header.magic != transport_magic || header.loaded.load() == 0) {
		error = "the recorder did not start in it";
		return false;
	}
	/* Only the chunks taken are mapped: the small ones, then the large. */
	uint64_t size = (uint64_t)status.st_size;
	uint64_t chunk_bytes = header.chunk_bytes, first = header.first_chunk;
	uint64_t small_bytes = header.small_chunk_bytes, first_small = header.first_small_chunk;
	uint64_t chunks = header.chunks_taken.load();
	uint64_t smalls = std::min(header.small_taken.load(), header.small_chunks);
	const uint64_t smallest = sizeof(ChunkHeader) + sizeof(EventRecord);
	/* Chunks hold 8-byte records and an atomic count: each begins on 8 bytes. */
	bool aligned = (chunk_bytes | small_bytes | first | first_small) % 8 == 0;
	if (!aligned || chunk_bytes < smallest || small_bytes < smallest || first > size ||
	    first_small > first || smalls > (first - first_small) / small_bytes) {
		error = "the transport is not one";
		return false;
	}
	chunks = std::min(chunks, (size - first) / chunk_bytes);
	uint64_t mapped = first + chunks * chunk_bytes;
	void *map = mmap(nullptr, (size_t)mapped, PROT_READ, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		error = std::string("the transport cannot be read: ") + std::strerror(errno);
		return false;
	}
	const char *base = static_cast<const char *>(map);

	run.events.clear();
	for (uint64_t i = 0; i < smalls; i++)
		read_chunk(base + first_small + i * small_bytes, small_bytes, run.events);
	for (uint64_t i = 0; i < chunks; i++)
		read_chunk(base + first + i * chunk_bytes, chunk_bytes, run.events);
	run.dropped = header.dropped.load();
	run.child_output = header.child_output.load();
	uint64_t load_time = header.load_time;
	munmap(map, (size_t)mapped);

	/*
	 * Each thread's number was taken by an event of its own or by its
	 * creation's: one past the count of events is a spoilt record's,
	 * which would otherwise make a lane of every number below it.
	 */
	size_t events = run.events.size();
	run.events.erase(std::remove_if(run.events.begin(), run.events.end(),
	    [events](const Event &event) { return (size_t)event.thread > events; }),
	    run.events.end());
	std::stable_sort(run.events.begin(), run.events.end(),
	    [](const Event &a, const Event &b) { return a.order < b.order; });
	/* The samples are no events of the program: kept apart. */
	auto samples = std::stable_partition(run.events.begin(), run.events.end(),
	    [](const Event &event) { return event.kind != EV_CPU_SAMPLE; });
	run.samples.assign(std::make_move_iterator(samples),
	    std::make_move_iterator(run.events.end()));
	run.events.erase(samples, run.events.end());
	number_objects(run);
	name_routines(run);

	bool ended = false;
	run.end_time = ended_at > load_time ? ended_at - load_time : 0;
	for (const Event &event : run.events) {
		run.end_time = std::max(run.end_time, event.time);
		if (event.kind == EV_PROCESS_EXIT)
			ended = true;
		else if (event.kind == EV_EXEC)
			ended = event.result == 0;	/* a failed exec went on */
	}
	run.cut_short = !ended;
	return true;
}
