/*
 * Wraps read and write in loops that retry after EINTR; the small-file reader goes through the
 * same read loop.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "fdio.h"

ssize_t safe_read(int fd, void *buffer, size_t size)
{
	ssize_t got;

	do
		got = read(fd, buffer, size);
	while (got < 0 && errno == EINTR);
	return got;
}

ssize_t read_small_file(const char *path, char *text, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t got;
	int error;

	if (fd < 0)
		return -1;
	// Holds back one byte for the terminator, so size must be at least 1; size 6 reads at most 5.
	got = safe_read(fd, text, size - 1);
	// Saved because close may overwrite errno.
	error = errno;
	close(fd);
	if (got < 0) {
		errno = error;
		return -1;
	}
	text[got] = '\0';
	return got;
}

int full_write(int fd, const void *bytes, size_t size)
{
	const char *next = (const char *)bytes;
	ssize_t put;

	while (size > 0) {
		put = write(fd, next, size);
		if (put < 0 && errno == EINTR)
			continue;
		if (put <= 0) {
			if (put == 0)
				errno = EIO;
			return -1;
		}
		// After 3 of 10 bytes, the next write starts at offset 3 with 7 left.
		next += put;
		size -= (size_t)put;
	}
	return 0;
}
