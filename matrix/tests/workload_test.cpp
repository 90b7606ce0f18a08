/*
 * Checks the operand fill and both forms of mult against values worked out by hand. The fixture
 * zeroes the three global matrices and refills the operands before each test, so no test sees
 * another's results. The argument form runs on local copies of MA and MB, which lets one set of
 * expected values serve both forms.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "workload.h"

namespace {

class Workload : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(MA, 0, sizeof MA);
		memset(MB, 0, sizeof MB);
		memset(MC, 0, sizeof MC);
		fill_operands(10);
	}
};

TEST_F(Workload, FillRule)
{
	for (int i = 0; i < 10; i++)
		for (int j = 0; j < 10; j++) {
			EXPECT_EQ(MA[i][j], 1);
			EXPECT_EQ(MB[i][j], i + j + 1);
		}
}

TEST_F(Workload, EveryColumnOfTheProductIs55Plus10TimesItsIndex)
{
	int left[MAX_DIM][MAX_DIM], right[MAX_DIM][MAX_DIM], result[MAX_DIM][MAX_DIM];

	memcpy(left, MA, sizeof left);
	memcpy(right, MB, sizeof right);
	memset(result, 0, sizeof result);
	for (int r = 0; r < 10; r++)
		for (int c = 0; c < 10; c++) {
			mult(10, r, c);
			mult(10, r, c, left, right, result);
			// Row r of MA is all 1, so the cell sums k + c + 1 for k from 0 to 9, that is 45 + 10
			// * c + 10: 55 in column 0, 145 in column 9.
			EXPECT_EQ(MC[r][c], 55 + 10 * c);
			EXPECT_EQ(result[r][c], 55 + 10 * c);
		}
}

// Each form, for one cell: the cell is overwritten and nothing else changes.
struct CellCase {
	int size;
	int preset;
	int expected;
};

class OneCell : public Workload, public ::testing::WithParamInterface<CellCase> {};

TEST_P(OneCell, SetsOnlyItsCell)
{
	const CellCase &cell = GetParam();
	const int row = 3, col = 7, other = -99;
	int left[MAX_DIM][MAX_DIM], right[MAX_DIM][MAX_DIM], result[MAX_DIM][MAX_DIM];

	memcpy(left, MA, sizeof left);
	memcpy(right, MB, sizeof right);
	for (int form = 0; form < 2; form++) {
		int (*target)[MAX_DIM] = form == 0 ? MC : result;

		for (int i = 0; i < 10; i++)
			for (int j = 0; j < 10; j++)
				target[i][j] = other;
		target[row][col] = cell.preset;
		// The second call starts from the first one's sum, so a cell added to without being
		// cleared would show 250 instead of 125 at size 10.
		for (int twice = 0; twice < 2; twice++) {
			if (form == 0)
				mult(cell.size, row, col);
			else
				mult(cell.size, row, col, left, right, result);
			EXPECT_EQ(target[row][col], cell.expected) << "form " << form;
		}
		for (int i = 0; i < 10; i++)
			for (int j = 0; j < 10; j++) {
				if (i != row || j != col) {
					EXPECT_EQ(target[i][j], other)
					    << "form " << form << " cell " << i << "," << j;
				}
			}
	}
	EXPECT_EQ(memcmp(left, MA, sizeof left), 0);
	EXPECT_EQ(memcmp(right, MB, sizeof right), 0);
}

// MA is all 1, so cell (3, 7) is the sum of MB[k][7] = k + 8 over the
// first size rows: 8 + 9 + ... + 17 = 125 for the whole inner length.
INSTANTIATE_TEST_SUITE_P(InnerLengths, OneCell,
    ::testing::Values(CellCase{10, 0, 125}, CellCase{10, 500, 125},
	CellCase{1, 500, 8}, CellCase{3, 7, 8 + 9 + 10},
	CellCase{0, 42, 0}, CellCase{-1, 42, 0}, CellCase{-1000, 42, 0}));

}  // namespace
