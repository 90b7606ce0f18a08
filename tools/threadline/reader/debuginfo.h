#ifndef THREADLINE_DEBUGINFO_H
#define THREADLINE_DEBUGINFO_H

/*
 * Source lines and variable names for the addresses of a traced
 * program, read from its debugging information with elfutils' libdwfl.
 * The modules are those mapped in a live process: the explorer's
 * snapshot, whose children all share its layout.
 */
#include <sys/types.h>

#include <cstdint>
#include <string>

struct DebugInfo;

/* The modules of process pid as now mapped; null, with why in error, if none. */
DebugInfo *debug_info_open(pid_t pid, std::string &error);
void debug_info_close(DebugInfo *info);

/* "racysum.c:20" for a code address, or "" when its line is not known. */
std::string debug_info_line(DebugInfo *info, uint64_t code);

/*
 * The variable that holds a data address as the program names it:
 * "total", "dotstr.total", "counts[3]"; "" for memory no variable names
 * (the heap, a stack).
 */
std::string debug_info_variable(DebugInfo *info, uint64_t data);

#endif
