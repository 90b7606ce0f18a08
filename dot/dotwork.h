#ifndef DOTWORK_H
#define DOTWORK_H

/*
 * The dot product of two vectors, kept in one record that every part of
 * a program reads by name.  Slice s of the vectors covers the indices
 * s * slice_len up to, not including, s * slice_len + slice_len.
 */
struct dot_work {
	double *vec_x;		/* first operand, on the heap */
	double *vec_y;		/* second operand, a copy of the first */
	double total;		/* the dot product so far */
	int slice_len;		/* elements in one slice */
};

extern struct dot_work dotstr;

/*
 * Allocate both vectors of length elements, set every element of vec_x
 * to 1.0 and every element of vec_y to the element of vec_x at the same
 * index, then set slice_len, both pointers and a total of 0.0 in dotstr.
 * Returns 0, or -1 with errno set when a vector cannot be allocated (then
 * nothing is left allocated and dotstr is untouched).
 */
int setup_vectors(int length, int slice_len);

/* Release vec_x, then vec_y. */
void release_vectors(void);

/*
 * The partial dot product of one slice, summed in increasing index order.
 * Reads dotstr but writes nothing, so threads may run it at once.  A
 * slice_len of 0 or below is an empty slice: 0.0, and no element is read.
 */
double slicesum(int slice);

#endif
