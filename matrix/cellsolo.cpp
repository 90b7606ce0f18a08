/*
 * cellsolo: the product of the two fixed matrices, cell by cell, in one
 * thread.  Prints both operands and the product.
 */
#include <stdio.h>

#include "outcheck.h"
#include "workload.h"

int main(void)
{
	int size = 10;
	int i, j;

	watch_stdout("cellsolo");
	fill_operands(size);

	puts("MATRIX: The A array is;");
	print_matrix(MA, size);
	printf("MATRIX: The B array is;\n");
	print_matrix(MB, size);

	for (i = 0; i < size; i++)
		for (j = 0; j < size; j++)
			mult(size, i, j, MA, MB, MC);

	printf("MATRIX: The resulting matrix C is;\n");
	print_matrix(MC, size);
	return 0;
}
