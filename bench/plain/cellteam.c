/* cellteam's work in plain C: 100 threads, one per cell, no checks. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

/* Multiplies two 10 by 10 matrices with one thread per cell of the product. main fills MA and MB
   before the first creation, and the workers only read them; each worker writes a different cell
   of MC, so no lock is needed. main prints MC only after joining the threads. */
struct cell_args {
	int thread_no;
	int size;
	int row;
	int col;
};

static int MA[10][10], MB[10][10], MC[10][10];

static void print_matrix(int matrix[10][10], int size)
{
	int i, j;

	for (i = 0; i < size; i++) {
		for (j = 0; j < size; j++)
			printf("%5d ", matrix[i][j]);
		printf("\n");
	}
}

static void mult(int size, int row, int col)
{
	int k;

	MC[row][col] = 0;
	for (k = 0; k < size; k++)
		MC[row][col] += MA[row][k] * MB[k][col];
}

static void *mult_worker(void *param)
{
	struct cell_args *args = param;

	printf("MATRIX THREAD %d: processing A row %d, B col %d\n",
	    args->thread_no, args->row, args->col);
	mult(args->size, args->row, args->col);
	printf("MATRIX THREAD %d: complete\n", args->thread_no);
	/* The block belongs to the worker once its thread runs, so main must not use args after the
	   creation. */
	free(args);
	return NULL;
}

int main(void)
{
	int size = 10, counter = 0, i, j, n;
	pthread_t *threads = malloc(size * size * sizeof *threads);
	struct cell_args *args;

	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			MA[i][j] = 1;
	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			MB[i][j] = i + j + 1;
	printf("MATRIX MAIN THREAD: The A array is ;\n");
	print_matrix(MA, size);
	printf("MATRIX MAIN THREAD: The B array is ;\n");
	print_matrix(MB, size);
	for (i = 0; i < size; i++) {
		for (j = 0; j < size; j++) {
			/* A block for each thread: one shared block would be overwritten while earlier workers
			   still read it. */
			args = malloc(sizeof *args);
			args->thread_no = counter;
			args->size = size;
			args->row = i;
			args->col = j;
			pthread_create(&threads[counter], NULL, mult_worker, args);
			printf("MATRIX MAIN THREAD: thread %d created\n", counter);
			counter++;
		}
	}
	for (n = 0; n < size * size; n++) {
		pthread_join(threads[n], NULL);
		printf("MATRIX MAIN THREAD: child %d has joined\n", n);
	}
	printf("MATRIX MAIN THREAD: The resulting matrix C is;\n");
	print_matrix(MC, size);
	return 0;
}
