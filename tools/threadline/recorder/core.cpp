/*
 * libthreadline.so: loaded with LD_PRELOAD by threadline, it records
 * what every thread of the program does, with the time (CLOCK_MONOTONIC),
 * the thread's own CPU time and the CPU it is on at every event.
 *
 * This file holds what the interposers share: the transport, where each
 * thread fills chunks of its own (transport.h); the start, which hides
 * the recorder from the program's descendants; fork and the end of the
 * process (exec and _exit in process.cpp).  The fatal signals are
 * watched in signals.cpp.
 *
 * Nothing is recorded unless THREADLINE_FD names the transport.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "recorder/memory.h"
#include "recorder/recorder.h"
#include "recorder/schedule.h"
#include "wire/wire.h"

namespace recorder {

bool recording;
static const char marked = 1;
const volatile char *process_mark = &marked;
__thread ThreadState *self;
__thread bool inside;

namespace {

TransportHeader *header;
uint64_t chunk_count;		/* chunks the file has room for */

/*
 * The file is mapped a segment at a time, as its chunks are taken, so
 * that the program's address space holds only the part of the record in
 * use: a program under "ulimit -v" behaves as alone.  A segment's mapping
 * runs one large chunk past its end, so that a chunk that begins in it
 * lies whole in it.  The descriptor is kept for that, where the program
 * does not look for descriptors (high, and closed on exec).
 */
const uint64_t segment_bytes = 1u << 20;
const uint64_t most_segments = 4096;	/* so many MiB of file at most */
std::atomic<char *> segments[most_segments];
int transport_fd = -1;
uint64_t transport_size;
const uint64_t longest_chunk = 65536;	/* what the overlap leaves room for */
uint64_t load_time;
std::atomic<uint64_t> next_order{1};	/* 0 asks record() to take one */
std::atomic<int32_t> next_thread{1};
std::atomic<bool> exit_recorded;
pthread_key_t end_key;
pid_t recorded_process;
char *mark_page;	/* process_mark's page, where there is one */

/* The executable's own code, to tell its mutex calls from the libraries'. */
struct CodeRange {
	uintptr_t low;
	uintptr_t high;
};
CodeRange program_code[8];
int program_code_count;

void say(const char *text)
{
	if (write(STDERR_FILENO, text, strlen(text)) < 0) {
		/* nothing more can be said */
	}
}

uint64_t clock_ns(clockid_t clock)
{
	struct timespec ts;

	clock_gettime(clock, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/*
 * The address of the "length" bytes at offset "at" of the file, the
 * segment mapped first if need be (without a lock: also from a signal
 * handler); null if it cannot be.
 */
char *transport_at(uint64_t at, uint64_t length)
{
	uint64_t index = at / segment_bytes;

	if (index >= most_segments || length > longest_chunk ||
	    at + length > transport_size)
		return nullptr;
	char *base = segments[index].load(std::memory_order_acquire);
	if (base == nullptr) {
		uint64_t begin = index * segment_bytes;
		uint64_t span = segment_bytes + longest_chunk;
		if (span > transport_size - begin)
			span = transport_size - begin;
		void *map = mmap(nullptr, (size_t)span, PROT_READ | PROT_WRITE, MAP_SHARED,
		    transport_fd, (off_t)begin);
		if (map == MAP_FAILED)
			return nullptr;
		char *expected = nullptr;
		if (segments[index].compare_exchange_strong(expected, static_cast<char *>(map),
		    std::memory_order_acq_rel))
			base = static_cast<char *>(map);
		else {
			munmap(map, (size_t)span);
			base = expected;
		}
	}
	return base + (at - index * segment_bytes);
}

bool take_small_chunk(ThreadState *state)
{
	uint64_t index = header->small_taken.fetch_add(1, std::memory_order_relaxed);

	if (index >= header->small_chunks)
		return false;
	state->chunk = transport_at(header->first_small_chunk + index * header->small_chunk_bytes,
	    header->small_chunk_bytes);
	state->chunk_bytes = (uint32_t)header->small_chunk_bytes;
	return state->chunk != nullptr;
}

bool take_large_chunk(ThreadState *state)
{
	uint64_t index = header->chunks_taken.fetch_add(1, std::memory_order_relaxed);

	if (index >= chunk_count)
		return false;
	state->chunk = transport_at(header->first_chunk + index * header->chunk_bytes,
	    header->chunk_bytes);
	state->chunk_bytes = (uint32_t)header->chunk_bytes;
	return state->chunk != nullptr;
}

/*
 * Gives the thread a fresh chunk for a record of "need" bytes: a small
 * one first, while there are some, then large ones, and small ones again
 * when the large are gone.  False if the file is full.
 */
bool take_chunk(ThreadState *state, size_t need)
{
	bool fits_small = sizeof(ChunkHeader) + need <= header->small_chunk_bytes;
	bool taken = (state->chunk == nullptr && fits_small && take_small_chunk(state)) ||
	    take_large_chunk(state) || (fits_small && take_small_chunk(state));

	if (!taken) {
		state->chunk = nullptr;
		return false;
	}
	ChunkHeader *chunk = reinterpret_cast<ChunkHeader *>(state->chunk);
	chunk->thread = state->thread;
	return true;
}

/*
 * The thread's CPU clock costs a system call (about a microsecond, as
 * much as all the rest of an event).  A thread whose previous event is
 * under short_stretch ago cannot have been off a CPU for longer than
 * that: it is taken as on one, and the clock read again at the next
 * longer stretch, and at least every clock_refresh.  So the CPU time of
 * an event is off by less than short_stretch, below what a view can
 * show, and never goes back.
 */
const uint64_t short_stretch = 5000;
const uint64_t clock_refresh = 50000;

uint64_t cpu_time_now(ThreadState *state, uint64_t time)
{
	uint64_t cpu_time;

	if (state->clock_read_at != 0 && time - state->last_time < short_stretch &&
	    time - state->clock_read_at < clock_refresh) {
		cpu_time = state->last_cpu_time + (time - state->last_time);
	} else {
		/* Read after a stamp taken earlier: never more than the time since. */
		cpu_time = clock_ns(CLOCK_THREAD_CPUTIME_ID);
		state->clock_read_at = time;
		if (state->last_time != 0 && time > state->last_time &&
		    cpu_time > state->last_cpu_time + (time - state->last_time))
			cpu_time = state->last_cpu_time + (time - state->last_time);
		if (cpu_time < state->last_cpu_time)
			cpu_time = state->last_cpu_time;
	}
	state->last_time = time;
	state->last_cpu_time = cpu_time;
	return cpu_time;
}

int find_program_code(struct dl_phdr_info *info, size_t, void *)
{
	/* The first object listed is the executable itself. */
	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
		if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_X))
			continue;
		if (program_code_count == 8)
			break;
		program_code[program_code_count].low = info->dlpi_addr + segment->p_vaddr;
		program_code[program_code_count].high =
		    info->dlpi_addr + segment->p_vaddr + segment->p_memsz;
		program_code_count++;
	}
	return 1;
}

/*
 * The transport's descriptor moved to a number the program will not
 * meet (it finds its descriptors as alone: the one it was given is
 * closed), closed on exec.
 */
} /* namespace */

/* By system calls only: the sampler calls it too (sampler.cpp says why). */
int keep_descriptor_apart(int fd, bool or_close)
{
	struct rlimit limit;
	long floor = 1000;

	if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
	    (long)limit.rlim_cur - 24 < floor)
		floor = (long)limit.rlim_cur - 24;
	int moved = floor > fd ? (int)syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, (int)floor) : -1;
	if (moved < 0 && or_close) {
		syscall(SYS_close, fd);
		return -1;
	}
	if (moved < 0) {
		syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
		return fd;
	}
	syscall(SYS_close, fd);
	return moved;
}

/* The descriptor that number names, if it is a file of at least least bytes; else -1. */
int descriptor_named(const char *number, uint64_t least, uint64_t *size)
{
	struct stat status;
	char *end;
	long fd = strtol(number, &end, 10);

	if (*end != '\0' || end == number || fd < 0 || fd > INT_MAX ||
	    fstat((int)fd, &status) != 0 || (uint64_t)status.st_size < least)
		return -1;
	*size = (uint64_t)status.st_size;
	return (int)fd;
}

namespace {

/* Takes libthreadline.so out of LD_PRELOAD, keeping whatever else is there. */
void hide_from_descendants(void)
{
	const char *preload = getenv("LD_PRELOAD");
	char kept[4096];
	size_t length = 0;

	unsetenv(THREADLINE_FD_VARIABLE);
	if (preload == nullptr)
		return;
	for (const char *at = preload; *at != '\0';) {
		size_t word = strcspn(at, ": ");
		const char *slash = static_cast<const char *>(memrchr(at, '/', word));
		const char *base = slash != nullptr ? slash + 1 : at;
		size_t base_length = word - (size_t)(base - at);
		bool mine = base_length == strlen("libthreadline.so") &&
		    memcmp(base, "libthreadline.so", base_length) == 0;
		if (word > 0 && !mine && length + word + 1 < sizeof kept) {
			if (length > 0)
				kept[length++] = ':';
			memcpy(kept + length, at, word);
			length += word;
		}
		at += word;
		if (*at != '\0')
			at++;
	}
	kept[length] = '\0';
	if (length == 0)
		unsetenv("LD_PRELOAD");
	else
		setenv("LD_PRELOAD", kept, 1);
}

/*
 * A page whose first byte is 1 in the recorded process and 0 in any
 * child that does not share its memory, however the child was made (the
 * kernel empties the page in it): active() reads it for nothing.  The
 * children that share the memory (vfork, clone with CLONE_VM) are told
 * by their process id, in record().
 */
void mark_process(void)
{
	void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	/* Else (an older kernel) the process id alone tells children apart. */
	if (page == MAP_FAILED || madvise(page, 4096, MADV_WIPEONFORK) != 0)
		return;
	*static_cast<char *>(page) = 1;
	mark_page = static_cast<char *>(page);
	process_mark = mark_page;
}

/* A thread's end that no interposer saw: it was cancelled. */
void thread_gone(void *state)
{
	ThreadState *gone = static_cast<ThreadState *>(state);

	/* The sampler (no number) is none of the program's threads. */
	if (!active() || gone != self || gone->ended || gone->thread < 0)
		return;
	flush_pending_line(gone);
	unwatch_thread(gone);
	record(EV_THREAD_CANCELLED);
	gone->ended = true;
}

void on_process_exit(int status, void *)
{
	if (active())
		record_process_exit(status, true);
}

__attribute__((constructor)) void start_recording(void)
{
	const char *number = getenv(THREADLINE_FD_VARIABLE);
	uint64_t size;
	int fd;

	if (number == nullptr)
		return;
	fd = descriptor_named(number, transport_first_small_chunk, &size);
	hide_from_descendants();
	hide_memory_runtime();
	if (fd < 0) {
		say("libthreadline: no transport: nothing is recorded\n");
		return;
	}
	transport_fd = keep_descriptor_apart(fd, false);
	transport_size = size;
	if (transport_size > most_segments * segment_bytes)
		transport_size = most_segments * segment_bytes;
	header = reinterpret_cast<TransportHeader *>(transport_at(0, sizeof(TransportHeader)));
	if (header == nullptr) {
		say("libthreadline: the transport cannot be mapped: nothing is recorded\n");
		return;
	}
	if (header->magic != transport_magic || header->capacity > transport_size ||
	    header->chunk_bytes < sizeof(ChunkHeader) + sizeof(EventRecord) + transport_longest_text ||
	    header->chunk_bytes > longest_chunk ||
	    header->small_chunk_bytes < sizeof(ChunkHeader) + sizeof(EventRecord) ||
	    header->small_chunk_bytes > longest_chunk ||
	    header->first_small_chunk < sizeof *header ||
	    header->first_chunk < header->first_small_chunk +
	    header->small_chunks * header->small_chunk_bytes ||
	    header->first_chunk > header->capacity) {
		say("libthreadline: the transport is not one: nothing is recorded\n");
		header = nullptr;
		return;
	}
	chunk_count = (header->capacity - header->first_chunk) / header->chunk_bytes;
	load_time = clock_ns(CLOCK_MONOTONIC);
	header->load_time = load_time;
	recorded_process = (pid_t)syscall(SYS_getpid);
	header->pid = recorded_process;
	header->loaded.store(1, std::memory_order_release);
	mark_process();

	dl_iterate_phdr(find_program_code, nullptr);
	pthread_key_create(&end_key, thread_gone);
	on_exit(on_process_exit, nullptr);
	self = new_thread_state(0);
	if (self == nullptr)
		return;
	__atomic_store_n(&recording, true, __ATOMIC_RELAXED);
	start_scheduling();
	record(EV_LOAD);
	watch_thread(self);
	watch_fatal_signals();
}

} /* namespace */

void *find_real(const char *name)
{
	void *found = dlsym(RTLD_NEXT, name);

	if (found == nullptr) {
		say("libthreadline: a function is missing: ");
		say(name);
		say("\n");
		abort();
	}
	return found;
}

int32_t next_thread_number(void)
{
	return next_thread.fetch_add(1, std::memory_order_relaxed);
}

ThreadState *new_thread_state(int32_t thread)
{
	ThreadState *state = static_cast<ThreadState *>(calloc(1, sizeof *state));

	if (state == nullptr)
		return nullptr;
	state->thread = thread;
	return adopt_thread_state(state);
}

ThreadState *adopt_thread_state(ThreadState *state)
{
	pthread_setspecific(end_key, state);
	return state;
}

ThreadState *me(void)
{
	if (self == nullptr) {
		self = new_thread_state(next_thread_number());
		watch_thread(self);
	}
	return self;
}

void finish_stamp(Stamp &stamp)
{
	stamp.order = next_order.fetch_add(1, std::memory_order_relaxed);
	stamp.time = clock_ns(CLOCK_MONOTONIC) - load_time;
}

Stamp take_stamp(void)
{
	Stamp stamp;

	finish_stamp(stamp);
	return stamp;
}

Stamp begin_stamp(void)
{
	ThreadState *state = me();
	Stamp stamp;

	if (state != nullptr)
		stamp.cpu_time = cpu_time_now(state, clock_ns(CLOCK_MONOTONIC) - load_time);
	return stamp;
}

void record(EventKind kind, uint64_t object, uint64_t other, int32_t result,
    Stamp stamp, const char *text, size_t text_length)
{
	record_as(-1, kind, object, other, result, stamp, text, text_length);
}

void record_as(int32_t thread, EventKind kind, uint64_t object, uint64_t other, int32_t result,
    Stamp stamp, const char *text, size_t text_length)
{
	EventRecord event;

	/*
	 * A child of any kind (a fork no atfork handler saw, a vfork, a
	 * clone) shares the record's mapping, and a vforked one all of this
	 * memory: none of it may write into the parent's record.
	 */
	if (!in_recorded_process())
		return;
	/* The scheduler sees the calling thread's own events, not those in another's name. */
	if (scheduling && thread < 0)
		schedule_event(kind, object, other, result);
	ThreadState *state = me();
	if (state == nullptr || state->writing) {
		header->dropped.fetch_add(1, std::memory_order_relaxed);
		return;
	}
	state->writing = true;
	if (stamp.order == 0)
		stamp = take_stamp();
	size_t room = header->chunk_bytes - sizeof(ChunkHeader) - sizeof event;
	if (text_length > room)
		text_length = room;
	event.time = stamp.time;
	event.cpu_time = stamp.cpu_time != ~0ull ? stamp.cpu_time : cpu_time_now(state, stamp.time);
	event.order = stamp.order;
	event.object = object;
	event.other = other;
	event.thread = thread >= 0 ? thread : state->thread;
	/* The sampler's only event: the process's end, when it outlived every thread. */
	if (event.thread < 0)
		event.thread = last_thread_ended();
	event.result = result;
	event.cpu = kind == EV_CPU_SAMPLE ? -1 : (int16_t)sched_getcpu();
	event.kind = kind;
	event.text_length = (uint32_t)text_length;
	if ((state->chunk == nullptr ||
	    wire_append(state->chunk, state->chunk_bytes, event, text) == 0) &&
	    (!take_chunk(state, wire_record_bytes(text_length)) ||
	    wire_append(state->chunk, state->chunk_bytes, event, text) == 0))
		header->dropped.fetch_add(1, std::memory_order_relaxed);
	state->writing = false;
}

void count_child_output(uint64_t bytes)
{
	if (header != nullptr && bytes > 0)
		header->child_output.fetch_add(bytes, std::memory_order_relaxed);
}

bool from_program(const void *return_address)
{
	uintptr_t where = (uintptr_t)return_address;

	for (int i = 0; i < program_code_count; i++)
		if (where >= program_code[i].low && where < program_code[i].high)
			return true;
	return false;
}

void become_recorded_process(void)
{
	recorded_process = (pid_t)syscall(SYS_getpid);
	if (mark_page != nullptr)
		*mark_page = 1;
}

bool in_recorded_process(void)
{
	return header != nullptr && (pid_t)syscall(SYS_getpid) == recorded_process;
}

void record_process_exit(int status, bool output_flushed)
{
	/* A vforked child's _exit shares this memory: it must not take the parent's end. */
	if (!in_recorded_process() || exit_recorded.exchange(true))
		return;
	inside = true;
	stop_sampler();
	end_of_output(EV_PROCESS_EXIT, output_flushed);
	record(EV_PROCESS_EXIT, 0, 0, status);
	inside = false;
}

} /* namespace recorder */
