#ifndef WORKLOAD_H
#define WORKLOAD_H

/*
 * The matrices of the matrix product programs.  Storage is always
 * 10 x 10, row by row: element (i, j) is element 10 * i + j, whatever
 * working dimension a program uses (which must not exceed 10).
 */
enum { MAX_DIM = 10 };

extern int MA[MAX_DIM][MAX_DIM];	/* left operand: all 1 */
extern int MB[MAX_DIM][MAX_DIM];	/* right operand: i + j + 1 */
extern int MC[MAX_DIM][MAX_DIM];	/* product, one cell per mult call */

/* Fill MA with 1, then MB with i + j + 1, over size rows and columns. */
void fill_operands(int size);

/* Print size rows of size elements, each as "%5d ", a line feed after each row. */
void print_matrix(int matrix[MAX_DIM][MAX_DIM], int size);

/*
 * Set one cell of the product from one row of the left operand and one
 * column of the right one.  The global form works on MA, MB and MC; the
 * argument form on the three matrices given.  The cell is cleared first,
 * so an inner length of 0 or below leaves it 0, and a second call gives
 * the same value as one.  No other cell is read or written, so calls for
 * different cells may run at once.
 */
void mult(int size, int row, int col);
void mult(int size, int row, int col, int left[MAX_DIM][MAX_DIM],
    int right[MAX_DIM][MAX_DIM], int result[MAX_DIM][MAX_DIM]);

#endif
