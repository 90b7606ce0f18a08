/*
 * Preloaded into threadline, makes every open with O_TMPFILE fail with
 * EOPNOTSUPP, as on a file system without unnamed files: the way to
 * reach threadline's other way of writing a new file beside the target.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>

typedef int open_call(const char *, int, ...);
typedef int openat_call(int, const char *, int, ...);

static int refused(int flags)
{
	if ((flags & O_TMPFILE) == O_TMPFILE) {
		errno = EOPNOTSUPP;
		return 1;
	}
	return 0;
}

static mode_t mode_of(int flags, va_list arguments)
{
	return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ?
	    (mode_t)va_arg(arguments, int) : 0;
}

#define OPEN_LIKE(name)							\
int name(const char *path, int flags, ...)				\
{									\
	static open_call *real;						\
	va_list arguments;						\
	mode_t mode;							\
									\
	va_start(arguments, flags);					\
	mode = mode_of(flags, arguments);				\
	va_end(arguments);						\
	if (refused(flags))						\
		return -1;						\
	if (real == NULL)						\
		real = (open_call *)dlsym(RTLD_NEXT, #name);		\
	return real(path, flags, mode);					\
}

#define OPENAT_LIKE(name)						\
int name(int folder, const char *path, int flags, ...)		\
{									\
	static openat_call *real;					\
	va_list arguments;						\
	mode_t mode;							\
									\
	va_start(arguments, flags);					\
	mode = mode_of(flags, arguments);				\
	va_end(arguments);						\
	if (refused(flags))						\
		return -1;						\
	if (real == NULL)						\
		real = (openat_call *)dlsym(RTLD_NEXT, #name);		\
	return real(folder, path, flags, mode);				\
}

OPEN_LIKE(open)
OPEN_LIKE(open64)
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)
