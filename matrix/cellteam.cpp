/*
 * cellteam: the product of the two fixed matrices with one thread per
 * cell of the result.  Every creation, every worker's start and end and
 * every join is announced on standard output.
 */
#include <err.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "alloc.h"
#include "outcheck.h"
#include "workload.h"

/* What one worker is handed; the worker releases it. */
struct cell_args {
	int thread_no;		/* 10 * row + col, the order of creation */
	int size;		/* inner length for mult */
	int row;
	int col;
};

/* Slot n holds the handle of worker n; kept until the process ends. */
static pthread_t *threads;

static void *mult_worker(void *param)
{
	struct cell_args *args = (struct cell_args *)param;

	printf("MATRIX THREAD %d: processing A row %d, B col %d\n",
	    args->thread_no, args->row, args->col);
	mult(args->size, args->row, args->col);
	printf("MATRIX THREAD %d: complete\n", args->thread_no);
	free(args);
	return NULL;
}

int main(void)
{
	int size = 10;
	int counter, i, j, n, rc;
	struct cell_args *args;

	watch_stdout("cellteam");
	threads = (pthread_t *)must_allocate(size * size * sizeof *threads,
	    "the thread handles", 1);
	fill_operands(size);

	printf("MATRIX MAIN THREAD: The A array is ;\n");
	print_matrix(MA, size);
	printf("MATRIX MAIN THREAD: The B array is ;\n");
	print_matrix(MB, size);

	counter = 0;
	for (i = 0; i < size; i++) {
		for (j = 0; j < size; j++) {
			args = (struct cell_args *)must_allocate(sizeof *args,
			    "the thread records", 1);
			args->thread_no = counter;
			args->size = size;
			args->row = i;
			args->col = j;
			rc = pthread_create(&threads[args->thread_no], NULL,
			    mult_worker, args);
			if (rc != 0) {
				/* Joining a thread that was never made is undefined. */
				free(args);
				errno = rc;
				err(1, "cannot create thread %d", counter);
			}
			printf("MATRIX MAIN THREAD: thread %d created\n",
			    counter);
			counter++;
		}
	}

	for (n = 0; n < size * size; n++) {
		rc = pthread_join(threads[n], NULL);
		if (rc != 0) {
			errno = rc;
			err(1, "cannot join thread %d", n);
		}
		printf("MATRIX MAIN THREAD: child %d has joined\n", n);
	}

	printf("MATRIX MAIN THREAD: The resulting matrix C is;\n");
	print_matrix(MC, size);
	return 0;
}
