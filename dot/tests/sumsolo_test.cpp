// sumsolo's own dotprod, from the program source itself with its main
// renamed, so that the test calls the very function the program runs.
#define main sumsolo_main
#include "sumsolo.cpp"
#undef main

#include <gtest/gtest.h>
#include <string.h>

namespace {

TEST(SumsoloDotprod, OverwritesThePresetTotal)
{
	const double presets[] = { 0.0, 100.0, -3.5, 1e300 };

	for (double preset : presets) {
		ASSERT_EQ(setup_vectors(100, 100), 0);
		dotstr.total = preset;
		dotprod();
		EXPECT_EQ(dotstr.total, 100.0) << "preset " << preset;
		release_vectors();
	}
	memset(&dotstr, 0, sizeof dotstr);
}

} // namespace
