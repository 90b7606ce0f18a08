/*
 * Preloaded into markboard by its tests: the other process of a race,
 * made to win every time, as another process could at that moment.
 * SWAP_TABLE_FOR=LIST: just before the program opens "./out.txt" for
 * writing, "./out.txt" is replaced by a symbolic link to LIST.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

typedef int open_call(const char *, int, ...);

void swap_table(const char *path, int flags)
{
	const char *list = getenv("SWAP_TABLE_FOR");

	if (list == NULL || (flags & O_ACCMODE) == O_RDONLY ||
	    strcmp(path, "./out.txt") != 0)
		return;
	unlink("./out.txt.swap");
	if (symlink(list, "./out.txt.swap") != 0 ||
	    rename("./out.txt.swap", "./out.txt") != 0) {
		perror("swaptable");
		abort();
	}
}

int swapped_open(const char *name, const char *path, int flags, mode_t mode)
{
	open_call *real = (open_call *)dlsym(RTLD_NEXT, name);

	swap_table(path, flags);
	return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char *path, int flags, ...)
{
	va_list rest;
	mode_t mode = 0;

	if (flags & (O_CREAT | O_TMPFILE)) {
		va_start(rest, flags);
		mode = (mode_t)va_arg(rest, int);
		va_end(rest);
	}
	return swapped_open("open", path, flags, mode);
}

extern "C" int open64(const char *path, int flags, ...)
{
	va_list rest;
	mode_t mode = 0;

	if (flags & (O_CREAT | O_TMPFILE)) {
		va_start(rest, flags);
		mode = (mode_t)va_arg(rest, int);
		va_end(rest);
	}
	return swapped_open("open64", path, flags, mode);
}
