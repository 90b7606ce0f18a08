/*
 * sumguard: the dot product of two vectors of 100 ones by four threads.
 * Each thread sums its own slice of 25 elements in a local accumulator
 * and adds that partial sum into the shared total once, under a mutex.
 * The one line of output comes after all four joins.
 */
#include <err.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "dotwork.h"
#include "outcheck.h"

enum { NUMTHRDS = 4, SLICE_LEN = 25 };

static pthread_mutex_t mutexsum;	/* guards dotstr.total, nothing else */
static pthread_t callThd[NUMTHRDS];	/* indexed by slice number */

/*
 * A thread call that returned the error number rc: say which call it was
 * and end the process.
 */
[[noreturn]] static void fail(const char *what, int rc)
{
	errno = rc;
	err(1, "%s", what);
}

[[noreturn]] static void fail_thread(const char *what, int thread, int rc)
{
	errno = rc;
	err(1, "%s %d", what, thread);
}

/* The worker for one slice; its number comes as the pointer value. */
static void *dotprod(void *arg)
{
	int slice = (int)(intptr_t)arg;
	double partial;
	int rc;

	partial = slicesum(slice);
	rc = pthread_mutex_lock(&mutexsum);
	if (rc != 0)
		fail_thread("cannot lock the sum in thread", slice, rc);
	dotstr.total += partial;
	rc = pthread_mutex_unlock(&mutexsum);
	if (rc != 0)
		fail_thread("cannot unlock the sum in thread", slice, rc);
	pthread_exit(NULL);
}

int main(void)
{
	pthread_attr_t attr;
	void *status;
	int i, rc;

	watch_stdout("sumguard");
	if (setup_vectors(NUMTHRDS * SLICE_LEN, SLICE_LEN) != 0)
		err(1, "cannot allocate the vectors");

	rc = pthread_mutex_init(&mutexsum, NULL);
	if (rc != 0)
		fail("cannot initialise the mutex", rc);
	rc = pthread_attr_init(&attr);
	if (rc != 0)
		fail("cannot initialise the thread attributes", rc);
	rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	if (rc != 0)
		fail("cannot make the threads joinable", rc);

	for (i = 0; i < NUMTHRDS; i++) {
		rc = pthread_create(&callThd[i], &attr, dotprod,
		    (void *)(intptr_t)i);
		/* callThd[i] is not a thread then: joining it is undefined. */
		if (rc != 0)
			fail_thread("cannot create thread", i, rc);
	}
	rc = pthread_attr_destroy(&attr);
	if (rc != 0)
		fail("cannot destroy the thread attributes", rc);

	for (i = 0; i < NUMTHRDS; i++) {
		rc = pthread_join(callThd[i], &status);
		if (rc != 0)
			fail_thread("cannot join thread", i, rc);
	}

	printf("Sum =  %f \n", dotstr.total);
	release_vectors();
	rc = pthread_mutex_destroy(&mutexsum);
	if (rc != 0)
		fail("cannot destroy the mutex", rc);
	pthread_exit(NULL);
}
