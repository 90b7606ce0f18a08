// Preloaded into a program (LD_PRELOAD) to make one of its thread calls
// fail as the system could make it fail:
//
//   FAIL_THREAD_CALL=pthread_join FAIL_THREAD_NTH=3 FAIL_THREAD_ERROR=3
//
// makes the third pthread_join of the process return error number 3
// (ESRCH) without doing anything.  Every other call, and every call when
// the variables are not set, goes to the C library's own function.
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace {

long number_from(const char *name)
{
	const char *text = getenv(name);

	return text == NULL ? -1 : strtol(text, NULL, 10);
}

// The error number to return from this call of the function called
// name, or 0 to make the real call.  Each function has its own count.
int planned_failure(const char *name, long *calls)
{
	const char *failing = getenv("FAIL_THREAD_CALL");

	if (failing == NULL || strcmp(failing, name) != 0)
		return 0;
	if (__atomic_add_fetch(calls, 1, __ATOMIC_SEQ_CST) !=
	    number_from("FAIL_THREAD_NTH"))
		return 0;
	return (int)number_from("FAIL_THREAD_ERROR");
}

template <typename Function>
Function real(const char *name)
{
	return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// One wrapper per call: fail it if planned, else pass it on.
#define FAILABLE(name, parameters, arguments)				\
	extern "C" int name parameters					\
	{								\
		static long calls;					\
		int error = planned_failure(#name, &calls);		\
									\
		if (error != 0)						\
			return error;					\
		return real<int (*) parameters>(#name) arguments;	\
	}

FAILABLE(pthread_create, (pthread_t *thread, const pthread_attr_t *attr,
    void *(*body)(void *), void *arg), (thread, attr, body, arg))
FAILABLE(pthread_join, (pthread_t thread, void **result), (thread, result))
FAILABLE(pthread_mutex_init, (pthread_mutex_t *mutex,
    const pthread_mutexattr_t *attr), (mutex, attr))
FAILABLE(pthread_mutex_lock, (pthread_mutex_t *mutex), (mutex))
FAILABLE(pthread_mutex_unlock, (pthread_mutex_t *mutex), (mutex))
FAILABLE(pthread_mutex_destroy, (pthread_mutex_t *mutex), (mutex))
FAILABLE(pthread_attr_init, (pthread_attr_t *attr), (attr))
FAILABLE(pthread_attr_destroy, (pthread_attr_t *attr), (attr))
FAILABLE(pthread_attr_setdetachstate, (pthread_attr_t *attr, int state),
    (attr, state))
FAILABLE(pthread_attr_setstacksize, (pthread_attr_t *attr, size_t size),
    (attr, size))
FAILABLE(pthread_attr_setguardsize, (pthread_attr_t *attr, size_t size),
    (attr, size))
