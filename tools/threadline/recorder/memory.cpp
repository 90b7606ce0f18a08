/*
 * Memory accesses as choice points, for a program built with
 * -fsanitize=thread and explored with threadline's own runtime in place
 * of ThreadSanitizer's (tsan.cpp hands each access here).
 *
 * The runtime has already left out the calling thread's own stack.
 * Accesses made before the snapshot are left out too: until then the
 * process has one thread (every creation is a choice point), so there is
 * nothing to choose, and the runs start from what they left.
 */
#include <stdlib.h>
#include <string.h>

#include "recorder/memory.h"
#include "recorder/recorder.h"
#include "recorder/schedule.h"
#include "wire/schedule.h"
#include "wire/wire.h"

namespace recorder {

void hide_memory_runtime(void)
{
	const char *folder = getenv(THREADLINE_RUNTIME_VARIABLE);
	const char *path = getenv("LD_LIBRARY_PATH");

	if (folder == nullptr)
		return;
	size_t length = strlen(folder);
	if (path != nullptr && strncmp(path, folder, length) == 0) {
		if (path[length] == '\0')
			unsetenv("LD_LIBRARY_PATH");
		else if (path[length] == ':')
			setenv("LD_LIBRARY_PATH", path + length + 1, 1);
	}
	unsetenv(THREADLINE_RUNTIME_VARIABLE);
}

} /* namespace recorder */

using namespace recorder;

extern "C" void threadline_memory_access(const void *address, uint32_t size, uint32_t how,
    const void *code)
{
	if (!scheduling || !active() || !serving_runs())
		return;
	ChoiceKind kind;
	switch (how) {
	case WIRE_ACCESS_ATOMIC_READ:
		kind = CP_ATOMIC_READ;
		break;
	case WIRE_ACCESS_ATOMIC_WRITE:
		kind = CP_ATOMIC_WRITE;
		break;
	case WIRE_ACCESS_ATOMIC_UPDATE:
		kind = CP_ATOMIC_UPDATE;
		break;
	case WIRE_ACCESS_WRITE:
		kind = CP_WRITE;
		break;
	default:
		kind = CP_READ;
		break;
	}
	choice_point(kind, (uint64_t)address, size, (uint64_t)code);
}
