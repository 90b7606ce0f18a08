#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/resource.h>

#include "workers.h"

/*
 * A worker needs only a few pages of stack: a chunk of its list (one
 * page), printf of one line, strerror of a failed read.  The sanitizers'
 * runtimes run on the same stack and want far more.
 */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WORKER_STACK	(1024 * 1024)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WORKER_STACK	(1024 * 1024)
#endif
#endif
#ifndef WORKER_STACK
#define WORKER_STACK	(64 * 1024)
#endif

/* Descriptors besides the lists: 0-2, the table, and the C library's own. */
#define SPARE_DESCRIPTORS	16

/*
 * Every worker may hold its list open at the same time as all the
 * others.  Where even the hard limit is too low, the run still goes
 * ahead: most workers have closed their lists before the last ones open
 * theirs.
 */
void make_room_for_lists(int files)
{
	struct rlimit open_files;
	rlim_t needed = (rlim_t)files + SPARE_DESCRIPTORS;

	if (getrlimit(RLIMIT_NOFILE, &open_files) != 0 ||
	    open_files.rlim_cur == RLIM_INFINITY ||
	    open_files.rlim_cur >= needed)
		return;
	if (open_files.rlim_max != RLIM_INFINITY &&
	    open_files.rlim_max < needed)
		needed = open_files.rlim_max;
	open_files.rlim_cur = needed;
	setrlimit(RLIMIT_NOFILE, &open_files);
}

void set_worker_stack(pthread_attr_t *attr)
{
	size_t stack_size = WORKER_STACK;

	if (stack_size < (size_t)PTHREAD_STACK_MIN)
		stack_size = PTHREAD_STACK_MIN;
	pthread_attr_setstacksize(attr, stack_size);
	/*
	 * A stack with a guard page below it is two mappings, and the kernel
	 * allows some 65530 in all: about 32000 lists, far fewer than a
	 * command line holds.  Without the guard, stacks made one after the
	 * other join into one mapping.  A worker uses a few KiB of its stack
	 * (no recursion, no array beyond one page for a chunk of its list),
	 * so it never comes near the next one.
	 */
	pthread_attr_setguardsize(attr, 0);
}
