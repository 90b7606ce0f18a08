/* cellsolo's work in plain C. */
#include <stdio.h>

/* Multiplies two 10 by 10 matrices in a single thread, one cell of the product per call of mult,
   and prints all three. Both inputs are filled before the first call. */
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

static void mult(int size, int row, int col, int left[10][10],
    int right[10][10], int result[10][10])
{
	int k;

	result[row][col] = 0;
	for (k = 0; k < size; k++)
		result[row][col] += left[row][k] * right[k][col];
}

int main(void)
{
	int size = 10, i, j;

	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			MA[i][j] = 1;
	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			MB[i][j] = i + j + 1;
	puts("MATRIX: The A array is;");
	print_matrix(MA, size);
	printf("MATRIX: The B array is;\n");
	print_matrix(MB, size);
	/* MA is all ones, so a cell is the sum of its column of MB: 55 + 10j, from 55 to 145. */
	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			mult(size, i, j, MA, MB, MC);
	printf("MATRIX: The resulting matrix C is;\n");
	print_matrix(MC, size);
	return 0;
}
