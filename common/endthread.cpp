#include <pthread.h>

#include "endthread.h"

#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifdef UNDER_THREAD_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

void end_main_thread(void)
{
#ifdef UNDER_THREAD_SANITIZER
	/* The runtime stops its thread when told a sandbox is entered. */
	__sanitizer_sandbox_arguments no_coverage = { 0, -1, 0 };

	__sanitizer_sandbox_on_notify(&no_coverage);
#endif
	pthread_exit(NULL);
}
