// Preloaded into a program (LD_PRELOAD) to make one of its allocations
// fail as if memory had run out: FAIL_ALLOC_SIZE=800 FAIL_ALLOC_NTH=2
// fails the second malloc of exactly 800 bytes.  Every other call goes
// to the C library's own malloc.
#include <errno.h>
#include <stdlib.h>

extern "C" void *__libc_malloc(size_t size);

static long number_from(const char *name)
{
	const char *text = getenv(name);

	return text == NULL ? -1 : strtol(text, NULL, 10);
}

extern "C" void *malloc(size_t size)
{
	static long calls;

	if ((long)size == number_from("FAIL_ALLOC_SIZE") &&
	    __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) ==
	    number_from("FAIL_ALLOC_NTH")) {
		errno = ENOMEM;
		return NULL;
	}
	return __libc_malloc(size);
}
