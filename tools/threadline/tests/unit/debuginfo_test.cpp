// Source lines and variable names read back from this test's own
// debugging information.
#include <unistd.h>

#include <gtest/gtest.h>

#include "reader/debuginfo.h"

// The globals below exist to be looked up by address: nested arrays, an array of plain ints and an
// array of structs each need a different path from address to name.
struct Work {
	double parts[4];
	double total;
};
Work shared_work;
int counts[8];
struct Slot {
	int key;
	long value;
} slots[3];

// Must stay directly above marked_function: the + 1 names the next line, so a line put between
// them breaks GivesTheLineOfCode.
static const int marked_line = __LINE__ + 1;
__attribute__((noinline)) int marked_function(int value) { return value * 3; }

namespace {

struct Opened : testing::Test {
	DebugInfo *info = nullptr;
	void SetUp() override
	{
		std::string error;
		info = debug_info_open(getpid(), error);
		ASSERT_NE(info, nullptr) << error;
	}
	void TearDown() override { debug_info_close(info); }
};

TEST_F(Opened, NamesVariablesMembersAndElements)
{
	EXPECT_EQ(debug_info_variable(info, (uint64_t)&shared_work.total), "shared_work.total");
	EXPECT_EQ(debug_info_variable(info, (uint64_t)&shared_work.parts[2]), "shared_work.parts[2]");
	EXPECT_EQ(debug_info_variable(info, (uint64_t)&counts[5]), "counts[5]");
	EXPECT_EQ(debug_info_variable(info, (uint64_t)&slots[2].value), "slots[2].value");
	// A local has no fixed address for the debugging information to name, so the lookup gives an
	// empty string.
	int on_stack = 0;
	EXPECT_EQ(debug_info_variable(info, (uint64_t)&on_stack), "");
}

TEST_F(Opened, GivesTheLineOfCode)
{
	EXPECT_EQ(debug_info_line(info, (uint64_t)&marked_function),
	    "debuginfo_test.cpp:" + std::to_string(marked_line));
	EXPECT_EQ(debug_info_line(info, 0), "");
}

TEST(DebugInfo, SaysWhyAProcessCannotBeRead)
{
	std::string error;
	// Linux process ids stop far below 0x7ffffff0, so no such process can exist.
	EXPECT_EQ(debug_info_open(0x7ffffff0, error), nullptr);
	EXPECT_FALSE(error.empty());
}

}
