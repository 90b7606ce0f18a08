#ifndef THREADLINE_WIRE_H
#define THREADLINE_WIRE_H

/*
 * The wire format: what libthreadline.so writes for each event of the
 * traced program, and what threadline reads back.  This header is the
 * one definition of it, shared by the recorder, the reader and the
 * tests; it needs nothing but the C library, since the recorder is
 * built without exceptions and without the C++ library's containers.
 *
 * How the recorder's events reach threadline: a memory file (memfd)
 * that threadline makes and the recorder maps shared.  Nothing passes
 * through a file the user names, and since every record is in shared
 * memory as soon as it is published, threadline reads all of them
 * whatever way the program ended: exit, a crash, SIGKILL, exec.
 *
 * The file is a header, then chunks in two regions: small ones, a
 * thread's first (most threads of a program record a few events), and
 * large ones for the rest.  A thread takes a chunk with one atomic
 * addition on "small_taken" or "chunks_taken" and fills it alone: a
 * ChunkHeader, then EventRecords (below), each a line's text
 * following its record, padded to 8.  After each record the thread
 * publishes the chunk's "used" count with a release store, so a reader
 * sees whole records only.
 *
 * The recorder stores in "object" (and in "other" for a condition
 * variable's mutex) the address of the object; for the thread events,
 * the handle (pthread_t) of the thread meant, and in "other" of
 * EV_THREAD_START and EV_CREATE_END the new thread's own handle.  The
 * reader turns them into the numbers that reader/run.h gives a Run.
 */
#include <stdint.h>
#include <string.h>

#include <atomic>

/* Bumped whenever a record or a header changes shape. */
const uint32_t wire_version = 5;

enum EventKind : uint16_t {
	EV_LOAD,		/* the recorder began, in the main thread */
	EV_THREAD_START,	/* a thread's start routine is entered; text: the
				   file it is in, object: its offset from where
				   that file was loaded */
	EV_THREAD_RETURN,	/* ... and returned (result: 0) */
	EV_THREAD_EXIT,		/* the thread called pthread_exit or thrd_exit */
	EV_CREATE_BEGIN,	/* pthread_create entered; object: the new thread */
	EV_CREATE_END,		/* ... returned; object: the new thread; result: its code */
	EV_JOIN_BEGIN,		/* pthread_join entered; object: the thread waited for */
	EV_JOIN_END,		/* ... returned; object, result */
	EV_DETACH,		/* object: the thread detached; result */
	EV_CANCEL,		/* object: the thread asked to cancel; result */
	EV_MUTEX_LOCK,		/* asked for mutex object (lock or timedlock) */
	EV_MUTEX_LOCKED,	/* ... the call returned; result 0: it holds it */
	EV_MUTEX_TRYLOCK,	/* trylock of object; result 0: got it, else EBUSY ... */
	EV_MUTEX_UNLOCK,	/* object released */
	EV_COND_WAIT,		/* wait on cond object entered; other: the mutex released */
	EV_COND_WOKEN,		/* ... returned, mutex other held again; result */
	EV_COND_SIGNAL,		/* object */
	EV_COND_BROADCAST,	/* object */
	EV_SEM_WAIT,		/* sem_wait/sem_timedwait of object entered */
	EV_SEM_WOKEN,		/* ... returned; result 0: it took one */
	EV_SEM_TRYWAIT,		/* result 0: took one, else EAGAIN */
	EV_SEM_POST,		/* object */
	EV_RWLOCK_ASK,		/* object; other: 0 to read, 1 to write */
	EV_RWLOCK_LOCKED,	/* ... returned (also a try); other: mode; result */
	EV_RWLOCK_UNLOCK,	/* object */
	EV_BARRIER_WAIT,	/* object */
	EV_BARRIER_DONE,	/* object; result: 0 or PTHREAD_BARRIER_SERIAL_THREAD */
	EV_SLEEP,		/* sleep, usleep, nanosleep, clock_nanosleep entered */
	EV_AWAKE,		/* ... returned */
	EV_LINE,		/* a piece of standard output: text (a line, or
				   a part of one cut where another writer came
				   between); object: its place, other: LINE_* */
	EV_FATAL_SIGNAL,	/* result: the signal that struck this thread */
	EV_PROCESS_EXIT,	/* this thread ended the process: exit, _exit,
				   a return from main; result: the status */
	EV_EXEC,		/* this thread is replacing the process image;
				   again with result errno if that failed */
	EV_THREAD_CANCELLED,	/* the thread ended acting on a pthread_cancel */
	EV_SEM_INIT,		/* sem_init of object; other: its starting count;
				   result */
	EV_SIGNAL_SET,		/* the program set a handler; result: the signal */
	EV_SIGNAL_HANDLER,	/* a handler the program set is entered; result:
				   the signal */
	EV_SIGNAL_HANDLED,	/* ... it returned; result: the signal */
	EV_OUTPUT_LOST,		/* the process ends with bytes in stdout's buffer
				   that never reach the output: object, their
				   place; other, how many; result, the event
				   that ends it (EV_PROCESS_EXIT for _exit,
				   EV_EXEC, EV_FATAL_SIGNAL); text: the bytes */
	EV_ONCE_BEGIN,		/* pthread_once or call_once of object entered */
	EV_ONCE_RAN,		/* ... its routine returned in this thread, before
				   any other thread's call returns */
	EV_ONCE_END,		/* ... returned; other: 1 if the routine ran here;
				   result */
	EV_SPIN_LOCK,		/* asked for spin lock object */
	EV_SPIN_LOCKED,		/* ... the call returned; result 0: it holds it */
	EV_SPIN_TRYLOCK,	/* trylock of object; result 0: got it, else EBUSY */
	EV_SPIN_UNLOCK,		/* object released */
	EV_CPU_SAMPLE,		/* the recorder's sampler read the thread's clocks:
				   cpu_time, its time on a CPU; object, its time
				   ready on a run queue, waiting for a CPU (ns,
				   since it began); other, how many times it was
				   given a CPU so far; cpu: -1 */
	EV_KIND_COUNT
};

/*
 * One event as the recorder stores it; a line's text follows its record
 * in the thread's buffer, text_length bytes, padded to 8.
 *
 * "order" is the event's place in one sequence shared by the whole
 * process, taken where the event takes effect: after a lock was
 * acquired, before it is released, before a signal or post, after a
 * wait returned, and for a line inside the lock of standard output.  So
 * of two events that synchronize, the one that took effect first has
 * the smaller order, whatever the clocks say, and lines have the orders
 * of their places in the output.
 */
struct EventRecord {
	uint64_t time;		/* ns since EV_LOAD, CLOCK_MONOTONIC */
	uint64_t cpu_time;	/* ns this thread had run on a CPU by then */
	uint64_t order;
	uint64_t object;
	uint64_t other;
	int32_t thread;		/* the thread that did it */
	int32_t result;
	int16_t cpu;		/* sched_getcpu(), or -1 */
	uint16_t kind;		/* EventKind */
	uint32_t text_length;
};

/*
 * The pieces of standard output.  Bytes go through stdio's buffer of
 * stdout, or straight to the descriptor (write, writev, pwrite, dprintf
 * on 1 or a copy of it).  Stdio's bytes reach the output in the order
 * they entered the buffer; a piece's place ("object") is the count of
 * stdio's bytes before it.  A direct write reaches the output at once,
 * after the stdio bytes already out: its place is their count, and the
 * output is the pieces taken by place, a direct one before a stdio one
 * of the same place, then by order.
 */
enum LineFlags : uint64_t {
	LINE_DIRECT = 1,	/* written to the descriptor, not through stdio */
	LINE_INLINE = 2,	/* put in the buffer by stdio's inline macros
				   (putc_unlocked, ...), found when next seen,
				   in the thread that saw them */
};

/* The descriptor's number, in the program's environment. */
#define THREADLINE_FD_VARIABLE "THREADLINE_FD"

const uint64_t transport_magic = 0x31656e696c646874ull;	/* "thdline1" */

struct TransportHeader {
	uint64_t magic;
	uint64_t capacity;		/* bytes of the whole file */
	uint64_t chunk_bytes;		/* a large chunk */
	uint64_t first_chunk;		/* offset of large chunk 0 */
	uint64_t small_chunk_bytes;
	uint64_t first_small_chunk;	/* offset of small chunk 0 */
	uint64_t small_chunks;		/* room for so many */
	uint64_t load_time;		/* CLOCK_MONOTONIC at EV_LOAD, ns */
	std::atomic<uint64_t> chunks_taken;
	std::atomic<uint64_t> small_taken;
	std::atomic<uint64_t> dropped;	/* events that found no room */
	std::atomic<uint64_t> child_output;	/* bytes child processes wrote
					   to standard output: not recorded */
	std::atomic<uint32_t> loaded;	/* the recorder filled in the above */
	int32_t pid;			/* the recorded process */
};

struct ChunkHeader {
	std::atomic<uint32_t> used;	/* bytes of records after this header */
	int32_t thread;
};

/*
 * The sizes threadline gives the file; pages are only used as touched,
 * and the recorder maps only the part in use (a megabyte at a time), so
 * the program's address space does not hold the whole file.  A chunk is
 * at most 64 KiB.
 * A small chunk holds some ten events; four share a page, so that a
 * thousand short threads touch 250 pages, not a thousand.
 */
const uint64_t transport_capacity = 4ull << 30;
const uint64_t transport_chunk_bytes = 16384;
const uint64_t transport_small_chunk_bytes = 1024;
const uint64_t transport_small_chunks = 65536;
const uint64_t transport_first_small_chunk = 4096;
const uint64_t transport_first_chunk =
    transport_first_small_chunk + transport_small_chunks * transport_small_chunk_bytes;

/* Every chunk holds at least one record with the longest text a line has. */
const uint64_t transport_longest_text = 4096;

/*
 * How a memory access is handed to the scheduler by threadline's stand-in
 * for ThreadSanitizer's runtime (recorder/tsan.cpp).
 */
enum WireAccess : uint32_t {
	WIRE_ACCESS_READ = 1,
	WIRE_ACCESS_WRITE = 2,
	WIRE_ACCESS_ATOMIC = 4,
	WIRE_ACCESS_ATOMIC_READ = WIRE_ACCESS_ATOMIC | WIRE_ACCESS_READ,
	WIRE_ACCESS_ATOMIC_WRITE = WIRE_ACCESS_ATOMIC | WIRE_ACCESS_WRITE,
	WIRE_ACCESS_ATOMIC_UPDATE = WIRE_ACCESS_ATOMIC | WIRE_ACCESS_READ | WIRE_ACCESS_WRITE,
};

static_assert(sizeof(EventRecord) == 56, "a record's size is part of the format");
static_assert(sizeof(ChunkHeader) == 8, "a chunk header's size is part of the format");

/* More threads than any process holds: a record that names one is not one. */
const int32_t wire_most_threads = 1 << 22;

/* The bytes a record with a text of text_length takes in a chunk. */
inline uint64_t wire_record_bytes(uint64_t text_length)
{
	return sizeof(EventRecord) + ((text_length + 7) & ~(uint64_t)7);
}

/*
 * Appends record, and its text of record.text_length bytes padded to 8
 * with zeros, after the records of the chunk (chunk_bytes long, its
 * ChunkHeader first), then publishes the chunk's new "used" with a
 * release store.  Only the chunk's one writer may call it.  Returns the
 * bytes the record took, or 0 when it does not fit: nothing is written.
 */
inline uint32_t wire_append(char *chunk, uint64_t chunk_bytes, const EventRecord &record,
    const char *text)
{
	ChunkHeader *head = reinterpret_cast<ChunkHeader *>(chunk);
	uint64_t used = head->used.load(std::memory_order_relaxed);
	uint64_t need = wire_record_bytes(record.text_length);

	if (chunk_bytes < sizeof(ChunkHeader) || used > chunk_bytes - sizeof(ChunkHeader) ||
	    need > chunk_bytes - sizeof(ChunkHeader) - used || used + need > UINT32_MAX)
		return 0;
	char *at = chunk + sizeof(ChunkHeader) + used;
	memcpy(at, &record, sizeof record);
	if (record.text_length > 0)
		memcpy(at + sizeof record, text, record.text_length);
	memset(at + sizeof record + record.text_length, 0,
	    need - sizeof record - record.text_length);
	head->used.store((uint32_t)(used + need), std::memory_order_release);
	return (uint32_t)need;
}

/*
 * A reader's place in one chunk.  The chunk may be another process's
 * memory, changing as it is read, or spoilt by its wild writes: the
 * "used" count is read once, and nothing in the chunk is trusted.
 */
struct WireCursor {
	const char *records;	/* just after the ChunkHeader */
	uint64_t used;		/* bytes of records published, within the chunk */
	uint64_t at;		/* of the next record */
};

/* A cursor at the first record of the chunk (chunk_bytes long). */
inline WireCursor wire_cursor(const char *chunk, uint64_t chunk_bytes)
{
	const ChunkHeader *head = reinterpret_cast<const ChunkHeader *>(chunk);
	WireCursor cursor;

	cursor.records = chunk + sizeof(ChunkHeader);
	cursor.used = chunk_bytes < sizeof(ChunkHeader) ? 0 :
	    head->used.load(std::memory_order_acquire);
	if (chunk_bytes >= sizeof(ChunkHeader) && cursor.used > chunk_bytes - sizeof(ChunkHeader))
		cursor.used = chunk_bytes - sizeof(ChunkHeader);
	cursor.at = 0;
	return cursor;
}

/*
 * Reads the next whole record of the chunk into record, with text
 * pointing at its text_length bytes inside the chunk (copy them: they
 * may change), and moves past it.  False at the end of the records, and
 * at the first one that is not a record (no order, an unknown kind, a
 * thread no process has, a text past what was published): the rest of
 * the chunk cannot be trusted either.
 */
inline bool wire_next(WireCursor &cursor, EventRecord &record, const char *&text)
{
	if (cursor.at > cursor.used || cursor.used - cursor.at < sizeof(EventRecord))
		return false;
	memcpy(&record, cursor.records + cursor.at, sizeof record);
	uint64_t bytes = wire_record_bytes(record.text_length);
	if (record.order == 0 || record.kind >= EV_KIND_COUNT || record.thread < 0 ||
	    record.thread > wire_most_threads || bytes > cursor.used - cursor.at)
		return false;
	text = cursor.records + cursor.at + sizeof record;
	cursor.at += bytes;
	return true;
}

#endif
