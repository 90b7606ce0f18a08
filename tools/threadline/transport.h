#ifndef TRANSPORT_H
#define TRANSPORT_H

/*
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
 * ChunkHeader, then EventRecords (events.h), each a line's text
 * following its record, padded to 8.  After each record the thread
 * publishes the chunk's "used" count with a release store, so a reader
 * sees whole records only.
 *
 * The recorder stores in "object" (and in "other" for a condition
 * variable's mutex) the address of the object; for the thread events,
 * the handle (pthread_t) of the thread meant, and in "other" of
 * EV_THREAD_START and EV_CREATE_END the new thread's own handle.  The
 * reader turns them into the numbers that events.h gives a Run.
 */
#include <stdint.h>

#include <atomic>
#include <string>

#include "events.h"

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
	std::atomic<uint32_t> loaded;	/* the recorder filled in the above */
	int32_t pid;			/* the recorded process */
};

struct ChunkHeader {
	std::atomic<uint32_t> used;	/* bytes of records after this header */
	int32_t thread;
};

/*
 * The sizes threadline gives the file; pages are only used as touched.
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
 * Reads everything published in the transport "fd" into run: its
 * threads, its events in order, what was dropped, and when it was last
 * seen (the latest event, or ended_at, CLOCK_MONOTONIC ns, if later).
 * cut_short is set when the process did not end through exit or exec.
 * False, with the reason in error, when the recorder never began.
 */
bool read_transport(int fd, uint64_t ended_at, Run &run, std::string &error);

#endif
