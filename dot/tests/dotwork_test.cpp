#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>

#include "dotwork.h"

namespace {

enum { LENGTH = 100 };

// Vectors whose slice sums show which elements a slice read.
enum Fill {
	ONES,		// x[i] = y[i] = 1
	COUNTING,	// x[i] = i + 1, y[i] = 1
	POWERS,		// x[i] = y[i] = 2^i: every product a distinct power of 4
};

const char *fill_name(Fill fill)
{
	switch (fill) {
	case ONES:
		return "ones";
	case COUNTING:
		return "counting";
	default:
		return "powers";
	}
}

// Heap vectors of exactly LENGTH elements, so a sanitizer build sees any
// read past either end.
class Slices : public ::testing::Test {
protected:
	double *x = nullptr, *y = nullptr;

	void make(Fill fill, int slice_len)
	{
		x = (double *)malloc(LENGTH * sizeof *x);
		y = (double *)malloc(LENGTH * sizeof *y);
		ASSERT_NE(x, nullptr);
		ASSERT_NE(y, nullptr);
		for (int i = 0; i < LENGTH; i++) {
			x[i] = fill == ONES ? 1.0 :
			    fill == COUNTING ? i + 1.0 : ldexp(1.0, i);
			y[i] = fill == POWERS ? ldexp(1.0, i) : 1.0;
		}
		dotstr.vec_x = x;
		dotstr.vec_y = y;
		dotstr.slice_len = slice_len;
		dotstr.total = -1.0;
	}

	void TearDown() override
	{
		free(x);
		free(y);
		memset(&dotstr, 0, sizeof dotstr);
	}
};

struct SliceCase {
	Fill fill;
	int slice_len;
	int slice;
	double expected;
};

void PrintTo(const SliceCase &c, std::ostream *os)
{
	*os << fill_name(c.fill) << ", slice_len " << c.slice_len << ", slice "
	    << c.slice;
}

class OneSlice : public Slices, public ::testing::WithParamInterface<SliceCase> {};

// With POWERS, slice s of 25 is the sum of 4^i over its own indices,
// (4^25 - 1) / 3 * 4^(25 s), exact in a double: a missing, repeated or
// foreign element, or a y element from another index, changes it.
const double POWER_SLICE = 375299968947541.0;

const SliceCase slice_cases[] = {
	{ ONES, 25, 0, 25.0 },
	{ ONES, 25, 1, 25.0 },
	{ ONES, 25, 2, 25.0 },
	{ ONES, 25, 3, 25.0 },
	{ ONES, 100, 0, 100.0 },
	{ COUNTING, 25, 0, 325.0 },	// 1 + ... + 25
	{ COUNTING, 25, 2, 1575.0 },	// 51 + ... + 75
	{ COUNTING, 25, 3, 2200.0 },	// 76 + ... + 100
	{ COUNTING, 100, 0, 5050.0 },
	{ COUNTING, 10, 9, 955.0 },	// 91 + ... + 100, up to the last element
	{ POWERS, 25, 0, ldexp(POWER_SLICE, 0) },
	{ POWERS, 25, 1, ldexp(POWER_SLICE, 50) },
	{ POWERS, 25, 2, ldexp(POWER_SLICE, 100) },
	{ POWERS, 25, 3, ldexp(POWER_SLICE, 150) },
};

TEST_P(OneSlice, SumsExactlyItsOwnElements)
{
	const SliceCase &c = GetParam();

	make(c.fill, c.slice_len);
	EXPECT_EQ(slicesum(c.slice), c.expected);
	// It only reads.
	EXPECT_EQ(dotstr.total, -1.0);
	EXPECT_EQ(dotstr.vec_x, x);
	EXPECT_EQ(dotstr.vec_y, y);
	EXPECT_EQ(dotstr.slice_len, c.slice_len);
	for (int i = 0; i < LENGTH; i++)
		ASSERT_EQ(x[i], c.fill == ONES ? 1.0 :
		    c.fill == COUNTING ? i + 1.0 : ldexp(1.0, i));
}

INSTANTIATE_TEST_SUITE_P(Table, OneSlice, ::testing::ValuesIn(slice_cases),
    [](const ::testing::TestParamInfo<SliceCase> &info) {
	    return std::string(fill_name(info.param.fill)) + "_len" +
		std::to_string(info.param.slice_len) + "_slice" +
		std::to_string(info.param.slice);
    });

// An empty slice reads nothing: with no vectors at all, any read would
// fault.
TEST(EmptySlice, ReadsNoElement)
{
	const int lengths[] = { 0, -1, -25 };
	const int slices[] = { 0, 1, 3, -2 };

	for (int len : lengths)
		for (int slice : slices) {
			dotstr.vec_x = nullptr;
			dotstr.vec_y = nullptr;
			dotstr.slice_len = len;
			EXPECT_EQ(slicesum(slice), 0.0)
			    << "slice_len " << len << ", slice " << slice;
		}
	memset(&dotstr, 0, sizeof dotstr);
}

TEST(SetUp, FillsBothVectorsAndTheRecord)
{
	const int slice_lens[] = { 25, 100 };

	for (int slice_len : slice_lens) {
		dotstr.total = 42.0;
		ASSERT_EQ(setup_vectors(LENGTH, slice_len), 0);
		EXPECT_EQ(dotstr.slice_len, slice_len);
		EXPECT_EQ(dotstr.total, 0.0);
		ASSERT_NE(dotstr.vec_x, nullptr);
		ASSERT_NE(dotstr.vec_y, nullptr);
		EXPECT_NE(dotstr.vec_x, dotstr.vec_y);
		for (int i = 0; i < LENGTH; i++) {
			EXPECT_EQ(dotstr.vec_x[i], 1.0) << "element " << i;
			EXPECT_EQ(dotstr.vec_y[i], dotstr.vec_x[i]) << "element " << i;
		}
		release_vectors();
		memset(&dotstr, 0, sizeof dotstr);
	}
}

// The set-up as sumguard uses it: its four slices add up to the whole.
TEST(SetUp, FourSlicesOf25MakeTheWholeVectors)
{
	ASSERT_EQ(setup_vectors(LENGTH, 25), 0);
	double sum = 0.0;
	for (int slice = 0; slice < 4; slice++)
		sum += slicesum(slice);
	EXPECT_EQ(sum, 100.0);
	release_vectors();
	memset(&dotstr, 0, sizeof dotstr);
}

} // namespace
