#ifndef FDIO_H
#define FDIO_H

#include <stddef.h>
#include <sys/types.h>

/*
 * read(2) and write(2) as a program means them: a call that a signal
 * interrupts is made again, and a write goes on until every byte is out.
 */

/*
 * One read of at most size bytes into buffer, made again while a signal
 * interrupts it.  Returns the bytes read, 0 at the end of the file, or -1
 * with errno set.
 */
ssize_t safe_read(int fd, void *buffer, size_t size);

/*
 * A small file (one under /proc, say) in one read into text, of size
 * bytes, ended by a null byte.  Returns the bytes read, 0 for an empty
 * file, or -1 with errno set if it cannot be opened or read.
 */
ssize_t read_small_file(const char *path, char *text, size_t size);

/*
 * All size bytes of bytes into fd, however many writes it takes.
 * Returns 0, or -1 with errno set (EIO if a write took nothing).
 */
int full_write(int fd, const void *bytes, size_t size);

#endif
