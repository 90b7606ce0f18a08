/*
 * Linked only into the ThreadSanitizer build, with -Wl,--wrap=pthread_exit:
 * there the runtime keeps a thread of its own alive to the end, so a
 * main thread that ends itself with pthread_exit would leave the process
 * waiting for ever.  Told that a sandbox is entered, the runtime stops
 * that thread first.  Every other build calls pthread_exit itself.
 */
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

extern "C" [[noreturn]] void __real_pthread_exit(void *value);

extern "C" [[noreturn]] void __wrap_pthread_exit(void *value)
{
	__sanitizer_sandbox_arguments no_coverage = { 0, -1, 0 };

	if (gettid() == getpid())	/* the main thread */
		__sanitizer_sandbox_on_notify(&no_coverage);
	__real_pthread_exit(value);
}
