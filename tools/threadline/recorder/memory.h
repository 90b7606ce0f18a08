#ifndef RECORDER_MEMORY_H
#define RECORDER_MEMORY_H

/*
 * Memory accesses as choice points (memory.cpp): the entry that
 * threadline's stand-in for ThreadSanitizer's runtime calls, and the
 * folder of that runtime taken out of the program's library path.
 */
#include <stdint.h>

namespace recorder {

/*
 * Takes THREADLINE_TSAN_FOLDER out of LD_LIBRARY_PATH, where threadline
 * put it first; finds the executable's code.
 */
void hide_memory_runtime(void);

/* Where the executable is loaded: places in it are offsets from here. */
extern uintptr_t program_base;

} /* namespace recorder */

/* An access of size bytes at address (how: WIRE_ACCESS_*), made by the code at code. */
extern "C" void threadline_memory_access(const void *address, uint32_t size, uint32_t how,
    const void *code);

#endif
