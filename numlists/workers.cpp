#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "listread.h"
#include "workers.h"

/*
 * A worker needs only a few pages of stack besides the chunk of its list
 * that it reads into (LIST_BUFFER): printf of one line, warn of a failed
 * read.  The sanitizers' runtimes run on the same stack and want more.
 */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WORKER_STACK	(1024 * 1024)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WORKER_STACK	(1024 * 1024)
#endif
#endif
#ifndef WORKER_STACK
#define WORKER_STACK	(LIST_BUFFER + 64 * 1024)
#endif

/* Descriptors besides the lists: 0-2, the table, and the C library's own. */
#define SPARE_DESCRIPTORS	16

/* The workers' stacks, one slice each, or NULL if they could not be had. */
static char *stacks;
static size_t stack_size;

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

/*
 * A stack of the C library's own costs a mapping at each creation and an
 * madvise at each exit, both under the one lock of the address space,
 * for workers that each run well under a millisecond.  Slices of one
 * mapping cost neither, and keep tens of thousands of lists within the
 * kernel's limit of some 65530 mappings.  No guard pages: no worker
 * comes near the end of its slice.  The mapping reserves no memory; if
 * it cannot be had, the C library makes the stacks, small and unguarded.
 */
void set_worker_stacks(pthread_attr_t *attr, int files)
{
	long page = sysconf(_SC_PAGESIZE);
	void *mapping;

	stack_size = WORKER_STACK;
	if (stack_size < (size_t)PTHREAD_STACK_MIN)
		stack_size = PTHREAD_STACK_MIN;
	stack_size = (stack_size + page - 1) / page * page;
	mapping = mmap(NULL, stack_size * files, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
	stacks = mapping == MAP_FAILED ? NULL : (char *)mapping;
	if (stacks == NULL) {
		pthread_attr_setstacksize(attr, stack_size);
		pthread_attr_setguardsize(attr, 0);
	}
}

void place_worker_stack(pthread_attr_t *attr, int worker)
{
	if (stacks != NULL)
		pthread_attr_setstack(attr, stacks + (size_t)worker * stack_size,
		    stack_size);
}
