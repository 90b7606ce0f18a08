#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "outcheck.h"

static int descriptor_is_closed(int fd)
{
	return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

/* Keep fd taken by /dev/null so that no file opened later lands on it. */
static void hold_descriptor(int fd, int flags)
{
	int held;

	if (!descriptor_is_closed(fd))
		return;
	held = open("/dev/null", flags);
	if (held != -1 && held != fd) {
		dup2(held, fd);
		close(held);
	}
}

static void report_write_error(int reason)
{
	errno = reason;
	warn("write error");
}

/*
 * fflush rather than fclose: after a failed thread creation the process
 * exits while workers may still print, and they must find a stream.
 * A write that failed earlier leaves the error flag set but its errno
 * long gone; if the final flush has nothing left to write to reproduce
 * it, the reason given is EIO.
 */
static void check_stdout_at_exit(void)
{
	int flushed;

	errno = 0;
	flushed = fflush(stdout);
	if (flushed == 0 && !ferror(stdout))
		return;
	report_write_error(errno != 0 ? errno : EIO);
	_exit(1);
}

void watch_stdout(const char *program)
{
	/*
	 * err(3) and warn(3) name the program by this; set here, the name
	 * stays the program's own under whatever name it was started.
	 */
	program_invocation_short_name = (char *)program;
	hold_descriptor(STDIN_FILENO, O_RDONLY);
	if (descriptor_is_closed(STDOUT_FILENO)) {
		hold_descriptor(STDERR_FILENO, O_WRONLY);
		report_write_error(EBADF);
		exit(1);
	}
	hold_descriptor(STDERR_FILENO, O_WRONLY);
	atexit(check_stdout_at_exit);
}
