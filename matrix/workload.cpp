/*
 * Holds the operands and the product as globals; fill_operands must run before the three-argument
 * mult, which forwards to the six-argument one.
 */
#include <stdio.h>

#include "workload.h"

int MA[MAX_DIM][MAX_DIM];
int MB[MAX_DIM][MAX_DIM];
int MC[MAX_DIM][MAX_DIM];

void fill_operands(int size)
{
	int i, j;

	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			MA[i][j] = 1;
	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			MB[i][j] = i + j + 1;
}

void print_matrix(int matrix[MAX_DIM][MAX_DIM], int size)
{
	int i, j;

	for (i = 0; i < size; i++) {
		for (j = 0; j < size; j++)
			printf("%5d ", matrix[i][j]);
		printf("\n");
	}
}

void mult(int size, int row, int col, int left[MAX_DIM][MAX_DIM],
    int right[MAX_DIM][MAX_DIM], int result[MAX_DIM][MAX_DIM])
{
	int k;

	// The sum builds up in the result cell itself, so result must not be the same array as left or
	// right.
	result[row][col] = 0;
	for (k = 0; k < size; k++)
		result[row][col] += left[row][k] * right[k][col];
}

void mult(int size, int row, int col)
{
	mult(size, row, col, MA, MB, MC);
}
