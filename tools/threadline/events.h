#ifndef EVENTS_H
#define EVENTS_H

/*
 * The events of one traced run: what libthreadline.so records for each
 * thread of the program, and what threadline reads back.  This header is
 * the one definition of them; the recorder writes EventRecords, the
 * reader turns them into a Run, and everything else (the summary, the
 * states, the orders, every view) is derived from a Run alone.
 *
 * Threads are numbered in the order the recorder first met them: 0 is
 * the main thread, then each thread made by pthread_create or
 * thrd_create takes the next number as its creation starts; a thread
 * that the program did not make itself (a library's) takes the next one
 * when it first does something recorded.
 *
 * Objects (mutexes, condition variables, semaphores, read-write locks,
 * barriers) are numbered 1, 2, ... per kind of object, in order of first
 * use; for the thread events, "object" is a thread number.
 */
#include <cstdint>
#include <string>
#include <vector>

enum EventKind : uint16_t {
	EV_LOAD,		/* the recorder began, in the main thread */
	EV_THREAD_START,	/* a thread's start routine is entered */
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
	EV_LINE,		/* a line reached standard output: text */
	EV_FATAL_SIGNAL,	/* result: the signal that struck this thread */
	EV_PROCESS_EXIT,	/* this thread ended the process: exit, _exit,
				   a return from main; result: the status */
	EV_EXEC,		/* this thread is replacing the process image;
				   again with result errno if that failed */
	EV_THREAD_CANCELLED,	/* the thread ended acting on a pthread_cancel */
	EV_SEM_INIT,		/* sem_init of object; other: its starting count;
				   result */
	EV_KIND_COUNT
};

/* The name of a kind in the text and JSON views: "create-begin", ... */
const char *event_name(EventKind kind);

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

struct Event : EventRecord {
	std::string text;	/* EV_LINE: the bytes, line feed included if any */
};

struct ThreadInfo {
	int32_t thread = 0;
	int32_t creator = -1;	/* the thread that created it, -1 if none */
	std::string role;	/* "main", "worker" (made by the program), "other" */
};

struct Run {
	std::string title;		/* the command line */
	std::vector<ThreadInfo> threads;	/* by thread number */
	std::vector<Event> events;	/* all of them, in order of "order" */
	uint64_t end_time = 0;		/* ns: when the process was last seen */
	int wait_status = 0;		/* as waitpid(2) gave it */
	uint64_t dropped = 0;		/* events lost for want of room */
	bool cut_short = false;		/* the process ended without its exit
					   processing: killed, crashed */
};

#endif
