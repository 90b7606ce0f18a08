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
 * When there are fewer descriptors than files lists, the workers take
 * turns for them: a worker takes a descriptor before it opens its list,
 * waiting for one if none is free, and gives it back once its list is
 * closed.  With a descriptor for every list, taking and giving do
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

#endif
