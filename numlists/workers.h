#ifndef WORKERS_H
#define WORKERS_H

#include <pthread.h>

/*
 * What lets markboard run one worker per list for tens of thousands of
 * lists, and start each one cheaply: a descriptor for each list, and
 * stacks that fit in the address space and in the kernel's count of
 * mappings.
 */

/*
 * Raise the soft limit on open files, toward the hard one, so that files
 * lists can be open at once besides the program's own descriptors.
 * Where even the hard limit is too low, nothing fails here: a worker
 * that finds no descriptor says so.
 */
void make_room_for_lists(int files);

/*
 * Make the stacks of the files workers that will be created with attr:
 * the few pages that a worker needs, and no guard page.
 */
void set_worker_stacks(pthread_attr_t *attr, int files);

/* Give attr the stack of worker (0 to files - 1) before its creation. */
void place_worker_stack(pthread_attr_t *attr, int worker);

#endif
