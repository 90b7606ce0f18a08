/*
 * The interposers of libthreadline.so for the end of the process and
 * the replacement of its image: _exit and _Exit (exit and a return from
 * main are seen by the on_exit handler of recorder_core.cpp), and the
 * exec family, which keeps what was recorded before it.
 */
#include <alloca.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include "recorder/recorder.h"

using namespace recorder;

extern "C" {

/* A program that ends through _exit skips on_exit: its end is recorded here. */
void _exit(int status)
{
	if (active())
		record_process_exit(status, false);
	REAL(_exit)(status);
	__builtin_unreachable();
}

void _Exit(int status)
{
	if (active())
		record_process_exit(status, false);
	REAL(_Exit)(status);
	__builtin_unreachable();
}

/*
 * exec keeps what was recorded before it: the events are in the
 * transport already.  The new image runs without the recorder.  A failed
 * exec is recorded again, with its errno, as the program goes on.
 */
static void note_exec(void)
{
	/* A vfork child shares this memory but is not the recorded process. */
	if (!in_recorded_process())
		return;
	inside = true;
	stop_sampler();
	end_of_output(EV_EXEC, false);
	record(EV_EXEC);
	inside = false;
}

static int exec_failed(int result)
{
	int saved = errno;

	if (active() && in_recorded_process())
		record(EV_EXEC, 0, 0, saved);
	errno = saved;
	return result;
}

int execve(const char *path, char *const argv[], char *const envp[])
{
	if (!active())
		return REAL(execve)(path, argv, envp);
	note_exec();
	return exec_failed(REAL(execve)(path, argv, envp));
}

int execv(const char *path, char *const argv[])
{
	if (!active())
		return REAL(execv)(path, argv);
	note_exec();
	return exec_failed(REAL(execv)(path, argv));
}

int execvp(const char *file, char *const argv[])
{
	if (!active())
		return REAL(execvp)(file, argv);
	note_exec();
	return exec_failed(REAL(execvp)(file, argv));
}

int execvpe(const char *file, char *const argv[], char *const envp[])
{
	if (!active())
		return REAL(execvpe)(file, argv, envp);
	note_exec();
	return exec_failed(REAL(execvpe)(file, argv, envp));
}

int fexecve(int fd, char *const argv[], char *const envp[])
{
	if (!active())
		return REAL(fexecve)(fd, argv, envp);
	note_exec();
	return exec_failed(REAL(fexecve)(fd, argv, envp));
}

/* The list forms, as their vector forms: the arguments up to the null one. */
#define LIST_TO_VECTOR(first, ap, argv, envp_out)                               \
	do {                                                                    \
		va_list count_ap;                                               \
		size_t count = 1;                                               \
		va_copy(count_ap, ap);                                          \
		while (va_arg(count_ap, char *) != nullptr)                     \
			count++;                                                \
		va_end(count_ap);                                               \
		argv = static_cast<char **>(alloca((count + 1) * sizeof(char *))); \
		argv[0] = const_cast<char *>(first);                            \
		for (size_t k = 1; k <= count; k++)                             \
			argv[k] = va_arg(ap, char *);                           \
		envp_out;                                                       \
	} while (0)

int execl(const char *path, const char *arg, ...)
{
	va_list ap;
	char **argv;

	va_start(ap, arg);
	LIST_TO_VECTOR(arg, ap, argv, (void)0);
	va_end(ap);
	return execv(path, argv);
}

int execlp(const char *file, const char *arg, ...)
{
	va_list ap;
	char **argv;

	va_start(ap, arg);
	LIST_TO_VECTOR(arg, ap, argv, (void)0);
	va_end(ap);
	return execvp(file, argv);
}

int execle(const char *path, const char *arg, ...)
{
	va_list ap;
	char **argv;
	char **envp;

	va_start(ap, arg);
	LIST_TO_VECTOR(arg, ap, argv, envp = va_arg(ap, char **));
	va_end(ap);
	return execve(path, argv, envp);
}

} /* extern "C" */
