#ifndef THREADLINE_PROGRAM_FILE_H
#define THREADLINE_PROGRAM_FILE_H

/*
 * What a program's ELF file says before it runs: the libraries it
 * needs, and whether it was built with ThreadSanitizer's
 * instrumentation and how its runtime is to be found.
 */
#include <string>
#include <vector>

enum Instrumentation {
	NOT_INSTRUMENTED,
	SHARED_RUNTIME,		/* gcc's libtsan.so.2, clang's -shared-libsan */
	RUNTIME_LINKED_IN,	/* clang's default: the runtime is in the program */
};

struct ProgramFile {
	std::vector<std::string> needed;	/* DT_NEEDED, in order */
	Instrumentation instrumentation = NOT_INSTRUMENTED;
	std::string runtime;	/* the runtime's name, for SHARED_RUNTIME */
};

/* Reads path; false, with why in error, when it is no ELF file. */
bool read_program_file(const std::string &path, ProgramFile &program, std::string &error);

#endif
