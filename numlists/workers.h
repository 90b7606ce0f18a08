#ifndef WORKERS_H
#define WORKERS_H

#include <pthread.h>
#include <stddef.h>

/*
 * What lets markboard run one worker per list for tens of thousands of
 * lists, and start each one cheaply: a descriptor for each list, and
 * stacks that fit in the address space and in the kernel's count of
 * mappings.
 */

/*
 * Raise the soft limit on open files, toward the hard one, so that files
 * lists can be open at once besides the program's own descriptors.
 * Where even the hard limit is too low, the lists take turns for the
 * descriptors there are (share_descriptors).
 */
void make_room_for_lists(int files);

/*
 * How many lists may be open at once: what the limit on open files
 * leaves besides the descriptors open now and the one the table needs.
 * 0 if it leaves none.
 */
int descriptors_for_lists(void);

/*
 * How many of files lists, the first ones, stay open from their check
 * to their worker's reading, with descriptors for lists: all of them if
 * there are enough, else all but one of the descriptors, which the
 * checks of the others need.
 */
int lists_kept_open(int descriptors, int files);

/*
 * The lists that are not kept open take turns for the count descriptors
 * left, and for those that the kept ones give back once they are read:
 * a worker that opens its list takes a descriptor first, waiting for one
 * if none is free, and every worker gives its own back once its list is
 * closed.  When every list is kept (files 0), taking and giving do
 * nothing, so that the workers of a usual run never wait for one another.
 */
void share_descriptors(int count, int files);
void take_descriptor(void);
void give_descriptor(void);

/*
 * Make the stacks of the files workers that will be created with attr:
 * the few pages that a worker needs, and no guard page.
 */
void set_worker_stacks(pthread_attr_t *attr, int files);

/* Give attr the stack of worker (0 to files - 1) before its creation. */
void place_worker_stack(pthread_attr_t *attr, int worker);

/*
 * Ask that the bytes of block, the maps of the lists, be held in the
 * kernel's large pages (2 MiB on x86-64) where it has them: the maps of
 * thousands of lists are tens of megabytes, which their workers fault
 * in once and the process's end frees once.  In small pages that is a
 * fault and a freed page for every 4 KiB.  Nothing happens to a block
 * smaller than a large page, or where the kernel has none to give.
 */
void hold_in_large_pages(void *block, size_t bytes);

#endif
