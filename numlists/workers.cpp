#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "listfast.h"
#include "workers.h"

/*
 * A worker needs only a few pages of stack besides the chunk of its list
 * that it reads into (a page): printf of one line, warn of a failed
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

/* Free descriptors for lists, when there are fewer than lists. */
static sem_t free_descriptors;
static int taking_turns;

/* The workers' stacks, one slice each, or NULL if they could not be had. */
static char *stacks;
static size_t stack_size;

/*
 * The kernel grows a process's table of descriptors as more of them are
 * open at once.  While other threads run, each growth first waits out a
 * grace period of the kernel's RCU, milliseconds in which no thread can
 * open a file: workers that open their lists at once would wait so,
 * time after time.  Grown now, while main is the only thread, to hold
 * every list, the table never grows again: a descriptor is taken at its
 * end, the lowest free one from there on, and given back at once.
 */
static void grow_descriptor_table(rlim_t needed)
{
	int top;

	if (needed > INT_MAX)
		needed = INT_MAX;
	top = fcntl(STDERR_FILENO, F_DUPFD, (int)needed - 1);
	if (top >= 0)
		close(top);
}

/*
 * Every worker may hold its list open at the same time as all the
 * others.  Where even the hard limit is too low, the workers take turns
 * (share_descriptors).
 */
void make_room_for_lists(int files)
{
	struct rlimit open_files;
	rlim_t needed = (rlim_t)files + SPARE_DESCRIPTORS;

	if (getrlimit(RLIMIT_NOFILE, &open_files) != 0)
		return;
	if (open_files.rlim_cur != RLIM_INFINITY &&
	    open_files.rlim_cur < needed) {
		if (open_files.rlim_max != RLIM_INFINITY &&
		    open_files.rlim_max < needed)
			needed = open_files.rlim_max;
		open_files.rlim_cur = needed;
		setrlimit(RLIMIT_NOFILE, &open_files);
	}
	/* Past a limit that could not be raised, this takes nothing. */
	grow_descriptor_table(needed);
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

/*
 * Descriptors open now below limit, the only ones that take a place a
 * list could have: those listed in /proc/self/fd, or found by probing.
 */
static long open_descriptors(long limit)
{
	struct dirent *entry;
	DIR *folder;
	long count = 0, fd;

	folder = opendir("/proc/self/fd");
	if (folder == NULL) {
		if (errno == EMFILE || errno == ENFILE)
			return limit;
		for (fd = 0; fd < limit && fd < 65536; fd++)
			if (fcntl((int)fd, F_GETFD) != -1)
				count++;
		return count;
	}
	while ((entry = readdir(folder)) != NULL) {
		if (entry->d_name[0] == '.')
			continue;
		fd = strtol(entry->d_name, NULL, 10);
		if (fd < limit && fd != dirfd(folder))
			count++;
	}
	closedir(folder);
	return count;
}

int descriptors_for_lists(void)
{
	struct rlimit open_files;
	long left;

	if (getrlimit(RLIMIT_NOFILE, &open_files) != 0 ||
	    open_files.rlim_cur == RLIM_INFINITY ||
	    open_files.rlim_cur > INT_MAX)
		return INT_MAX;
	left = (long)open_files.rlim_cur - open_descriptors(
	    (long)open_files.rlim_cur) - 1;	/* the table's */
	return left > 0 ? (int)left : 0;
}

void share_descriptors(int count, int files)
{
	if (count >= files)
		return;
	if (count > SEM_VALUE_MAX)
		count = SEM_VALUE_MAX;
	sem_init(&free_descriptors, 0, (unsigned)count);
	taking_turns = 1;
}

void take_descriptor(void)
{
	if (!taking_turns)
		return;
	while (sem_wait(&free_descriptors) != 0 && errno == EINTR)
		;
}

void give_descriptor(void)
{
	if (taking_turns)
		sem_post(&free_descriptors);
}
