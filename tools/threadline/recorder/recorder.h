#ifndef RECORDER_H
#define RECORDER_H

/*
 * What the parts of libthreadline.so share (recorder/core.cpp):
 * recording one event, the calling thread's state, and the real
 * functions behind the interposers.  The interposers are grouped by
 * family: threads.cpp, locks.cpp, output.cpp,
 * process.cpp, signals.cpp.
 *
 * Every interposer passes its call on to the real function (found with
 * dlsym(RTLD_NEXT)), so the program behaves as it would untraced.  It
 * records only while active(): the recorder was given a transport, this
 * is the process it was given to (not a forked child), and the call does
 * not come from the recorder itself.  A child that shares the process's
 * memory (vfork) passes active(); record() tells it by its process id.
 */
#include <stddef.h>
#include <stdint.h>

#include "wire/wire.h"

namespace recorder {

/* What the recorder keeps of each thread it met. */
struct ThreadState {
	int32_t thread;
	bool ended;		/* its end (return, exit) is recorded */
	volatile bool writing;	/* inside record(): a signal handler's event is dropped */
	char *chunk;		/* the chunk it fills, or null */
	uint32_t chunk_bytes;	/* its size */
	uint32_t pending_length;	/* text printed without its line feed yet */
	char *pending;		/* pending_bytes, taken when first needed */
	uint64_t pending_place;	/* its first byte's place among stdio's bytes */
	uint64_t pending_order;	/* the order of the latest call that added to it */
	uint64_t pending_time;
	uint64_t pending_cpu_time;
	uint64_t last_time;	/* of its latest event */
	uint64_t last_cpu_time;
	uint64_t clock_read_at;	/* when its CPU clock was last read */
	int32_t sample_slot;	/* its place in the sampler's list, plus 1; 0: none */
};

const uint32_t pending_bytes = 4096;

extern bool recording;

/* 1 in the recorded process, 0 in a child that does not share its memory. */
extern const volatile char *process_mark;

extern __thread ThreadState *self __attribute__((tls_model("initial-exec")));
extern __thread bool inside __attribute__((tls_model("initial-exec")));

inline bool active(void)
{
	return __atomic_load_n(&recording, __ATOMIC_RELAXED) && !inside && *process_mark != 0;
}

/* The descriptor that number (from the environment) names, if it is a
 * file of at least least bytes, its size in size; else -1. */
int descriptor_named(const char *number, uint64_t least, uint64_t *size);

/* The calling thread's state; a thread the program did not make gets one here. */
ThreadState *me(void);

/* A state for a thread the program makes, numbered as its creation starts. */
int32_t next_thread_number(void);
ThreadState *new_thread_state(int32_t thread);

/* Makes state (numbered, zero otherwise) the calling thread's, to the end. */
ThreadState *adopt_thread_state(ThreadState *state);

/*
 * The place of an event in the process-wide sequence, and its time.
 * record() takes them itself; take_stamp() is for an event that takes
 * effect before the call whose result it records (pass it to record()).
 */
struct Stamp {
	uint64_t order = 0;	/* 0: none taken yet */
	uint64_t time = 0;
	uint64_t cpu_time = ~0ull;	/* all ones: read it with the record */
};

Stamp take_stamp(void);

/*
 * The CPU time read ahead, before a lock that the event is stamped
 * under (then by finish_stamp()), so that no system call is made inside.
 */
Stamp begin_stamp(void);
void finish_stamp(Stamp &stamp);

/* Records an event of the calling thread, now or as stamped. */
void record(EventKind kind, uint64_t object = 0, uint64_t other = 0,
    int32_t result = 0, Stamp stamp = Stamp(), const char *text = nullptr,
    size_t text_length = 0);

/* The same in the name of thread (-1: the caller), with its own stamp. */
void record_as(int32_t thread, EventKind kind, uint64_t object, uint64_t other,
    int32_t result, Stamp stamp, const char *text, size_t text_length);

/*
 * The text a thread printed without a line feed, recorded as a piece at
 * its place (output.cpp); at the thread's end.
 */
void flush_pending_line(ThreadState *state);

/*
 * The process ends (reason: EV_PROCESS_EXIT, EV_EXEC, EV_FATAL_SIGNAL):
 * every piece still unrecorded is, and the bytes left in stdout's buffer
 * are recorded as lost unless output_flushed (exit flushes them).
 */
void end_of_output(EventKind reason, bool output_flushed);

/*
 * The sampler of the threads' CPU clocks (sampler.cpp): a thread is
 * watched from its start until just before its end is recorded.
 */
void watch_thread(ThreadState *state);
void unwatch_thread(ThreadState *state);
void start_sampler(void);
/*
 * A thread is being created (thread_coming), and has started or will not
 * (thread_arrived): until then the sampler does not end for want of
 * threads, though its creator may have ended.
 */
void thread_coming(void);
void thread_arrived(void);

/* The thread whose end was recorded last: the process's end is its, when the sampler ends it. */
int32_t last_thread_ended(void);
void stop_sampler(void);

/*
 * A descriptor of the recorder's moved where the program does not look;
 * its number.  Where there is no room there, it stays (or is closed,
 * and -1 returned, if or_close).
 */
int keep_descriptor_apart(int fd, bool or_close);

/* Bytes a child process wrote to standard output: counted, never recorded. */
void count_child_output(uint64_t bytes);

/* True if the caller's code is the program's own, not a library's. */
bool from_program(const void *return_address);

/* True in the recorded process, false in a child of any kind (a system call). */
bool in_recorded_process(void);

/* A child that is to be recorded in its parent's place (the explorer's runs). */
void become_recorded_process(void);

/* Watches the fatal signals the program leaves at their default (signals.cpp). */
void watch_fatal_signals(void);

/* Records the process's end once, with its status (exit, _exit). */
void record_process_exit(int status, bool output_flushed);

/* Looks a real function up once; a missing one is fatal, as the call cannot go on. */
void *find_real(const char *name);

template <typename F>
F resolve(F &slot, const char *name)
{
	F found = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);

	if (found == nullptr) {
		found = reinterpret_cast<F>(find_real(name));
		__atomic_store_n(&slot, found, __ATOMIC_RELEASE);
	}
	return found;
}

/* REAL(name): the real function "name", of the type of the interposer's own. */
#define REAL(name)                                                     \
	([]() {                                                        \
		static decltype(&name) slot;                           \
		return ::recorder::resolve(slot, #name);               \
	}())

} /* namespace recorder */

#endif
