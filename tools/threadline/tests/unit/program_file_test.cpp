// What a program's file says of its instrumentation, on the same counter
// built three ways.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader/program_file.h"

namespace {

// The whole name has to match, version included: "libc.so" would not be found where the list holds
// "libc.so.6".
bool needs(const ProgramFile &program, const std::string &name)
{
	return std::find(program.needed.begin(), program.needed.end(), name) != program.needed.end();
}

TEST(ProgramFile, TellsTheThreeBuildsApart)
{
	struct Case {
		const char *path;
		Instrumentation instrumentation;
		const char *runtime;
	} cases[] = {
		{PLAIN_PROGRAM, NOT_INSTRUMENTED, ""},
		{GCC_INSTRUMENTED, SHARED_RUNTIME, "libtsan.so.2"},
		{CLANG_INSTRUMENTED, RUNTIME_LINKED_IN, ""},
	};
	for (const Case &c : cases) {
		ProgramFile program;
		std::string error;
		ASSERT_TRUE(read_program_file(c.path, program, error)) << c.path << ": " << error;
		EXPECT_EQ(program.instrumentation, c.instrumentation) << c.path;
		// Only the shared runtime has a library name to give; the plain build and the one with the
		// runtime linked in leave it empty.
		EXPECT_EQ(program.runtime, c.runtime) << c.path;
		EXPECT_TRUE(needs(program, "libc.so.6")) << c.path;
	}
}

TEST(ProgramFile, RefusesWhatIsNoProgram)
{
	ProgramFile program;
	std::string error;
	EXPECT_FALSE(read_program_file(NOT_A_PROGRAM, program, error));
	EXPECT_EQ(error, "not an ELF file");
	// The same error string is used again, so this call has to replace the first message, not add
	// to it.
	EXPECT_FALSE(read_program_file("/no/such/program", program, error));
	EXPECT_EQ(error, "No such file or directory");
}

}
