/*
 * One cell of cellsolo's product with the left operand scaled until
 * the sum of products no longer fits in an int, built only with
 * UndefinedBehaviorSanitizer: the signed overflow in mult must be
 * reported.  The scale comes from the command line, so that the compiler
 * cannot see the overflow coming and fold it away.
 */
#include <stdio.h>
#include <stdlib.h>

#include "workload.h"

int main(int argc, char *argv[])
{
	int scale = argc > 1 ? atoi(argv[1]) : 0;
	int i, j;

	fill_operands(MAX_DIM);
	for (i = 0; i < MAX_DIM; i++)
		for (j = 0; j < MAX_DIM; j++)
			MA[i][j] *= scale;	/* the fault planted here */
	mult(MAX_DIM, 0, 0);
	printf("%d\n", MC[0][0]);
	return 0;
}
