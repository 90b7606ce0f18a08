/*
 * threadline [-o FILE] [--trace FILE] PROGRAM [ARGUMENT...]
 *
 * Runs PROGRAM with libthreadline.so (found next to this binary)
 * preloaded, its standard input, output and error untouched, then draws
 * what its threads did as one SVG file (default: PROGRAM.threadline.svg
 * in the working folder) and sums it up on standard error.  Ends with
 * the program's status, or dies of the signal that killed it.
 *
 * Its own failures before the program runs end with status 125, like
 * env(1); 126 and 127 when the program cannot be run or found.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "timeline.h"

static const int own_failure = 125;

static void usage(void)
{
	fprintf(stderr, "usage: threadline [-o FILE] [--trace FILE] PROGRAM [ARGUMENT...]\n");
	exit(own_failure);
}

static std::string directory_of_self(void)
{
	char path[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);

	if (length <= 0)
		return ".";
	path[length] = '\0';
	char *slash = strrchr(path, '/');
	if (slash == nullptr)
		return ".";
	*slash = '\0';
	return path;
}

/* The program may change its working folder: hand it an absolute path. */
static std::string absolute(const std::string &path)
{
	char folder[PATH_MAX];

	if (!path.empty() && path[0] == '/')
		return path;
	if (getcwd(folder, sizeof folder) == nullptr)
		return path;
	return std::string(folder) + "/" + path;
}

static std::string base_name(const std::string &path)
{
	size_t slash = path.find_last_of('/');

	return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* The title of the picture: the program's name and its arguments. */
static std::string command_line(char **argv)
{
	std::string line = base_name(argv[0]);

	for (char **arg = argv + 1; *arg != nullptr; arg++)
		line += std::string(" ") + *arg;
	return line;
}

/* Runs the program; returns its wait status, or -1 with the exec's errno in *exec_error. */
static int run_program(char **argv, const std::string &library,
    const std::string &trace, int *exec_error)
{
	struct sigaction ignore, old_interrupt, old_quit;
	int report[2];
	pid_t child;
	int status;

	*exec_error = 0;
	if (pipe2(report, O_CLOEXEC) != 0) {
		fprintf(stderr, "threadline: pipe: %s\n", strerror(errno));
		exit(own_failure);
	}
	/* Like system(3): a ^C at the terminal is for the program alone. */
	memset(&ignore, 0, sizeof ignore);
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGINT, &ignore, &old_interrupt);
	sigaction(SIGQUIT, &ignore, &old_quit);
	child = fork();
	if (child < 0) {
		fprintf(stderr, "threadline: fork: %s\n", strerror(errno));
		exit(own_failure);
	}
	if (child == 0) {
		const char *preload = getenv("LD_PRELOAD");
		std::string preloads = library;
		int error;

		sigaction(SIGINT, &old_interrupt, nullptr);
		sigaction(SIGQUIT, &old_quit, nullptr);
		close(report[0]);
		if (preload != nullptr && *preload != '\0')
			preloads += std::string(":") + preload;
		setenv("LD_PRELOAD", preloads.c_str(), 1);
		setenv("THREADLINE_TRACE", trace.c_str(), 1);
		execvp(argv[0], argv);
		error = errno;
		if (write(report[1], &error, sizeof error) < 0)
			_exit(127);
		_exit(127);
	}
	close(report[1]);
	if (read(report[0], exec_error, sizeof *exec_error) != sizeof *exec_error)
		*exec_error = 0;
	close(report[0]);
	while (waitpid(child, &status, 0) < 0) {
		if (errno != EINTR) {
			fprintf(stderr, "threadline: waitpid: %s\n", strerror(errno));
			exit(own_failure);
		}
	}
	sigaction(SIGINT, &old_interrupt, nullptr);
	sigaction(SIGQUIT, &old_quit, nullptr);
	return *exec_error != 0 ? -1 : status;
}

/* Ends as the program ended: the same status, or the same signal. */
static void end_like(int status, bool picture_failed)
{
	if (WIFSIGNALED(status)) {
		int sig = WTERMSIG(status);
		sigset_t set;
		signal(sig, SIG_DFL);
		sigemptyset(&set);
		sigaddset(&set, sig);
		sigprocmask(SIG_UNBLOCK, &set, nullptr);
		raise(sig);
		exit(128 + sig);
	}
	if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
		exit(WEXITSTATUS(status));
	exit(picture_failed ? own_failure : 0);
}

int main(int argc, char **argv)
{
	std::string picture, kept_trace, trace;
	int i;

	for (i = 1; i < argc && argv[i][0] == '-'; i++) {
		std::string option = argv[i];
		if (option == "--") {
			i++;
			break;
		}
		if ((option == "-o" || option == "--trace") && i + 1 < argc) {
			(option == "-o" ? picture : kept_trace) = argv[++i];
			continue;
		}
		fprintf(stderr, "threadline: %s: unknown option, or its FILE is missing\n",
		    argv[i]);
		usage();
	}
	if (i == argc)
		usage();
	char **program = argv + i;
	std::string library = directory_of_self() + "/libthreadline.so";
	if (access(library.c_str(), R_OK) != 0) {
		fprintf(stderr, "threadline: %s: %s\n", library.c_str(), strerror(errno));
		exit(own_failure);
	}
	if (picture.empty())
		picture = base_name(program[0]) + ".threadline.svg";

	if (!kept_trace.empty()) {
		trace = absolute(kept_trace);
		int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0) {
			fprintf(stderr, "threadline: %s: %s\n", kept_trace.c_str(), strerror(errno));
			exit(own_failure);
		}
		close(fd);
	} else {
		const char *folder = getenv("TMPDIR");
		std::string pattern = std::string(folder && *folder ? folder : "/tmp") +
		    "/threadline.XXXXXX";
		std::vector<char> name(pattern.begin(), pattern.end());
		name.push_back('\0');
		int fd = mkostemp(name.data(), O_CLOEXEC);
		if (fd < 0) {
			fprintf(stderr, "threadline: %s: %s\n", pattern.c_str(), strerror(errno));
			exit(own_failure);
		}
		close(fd);
		trace = absolute(name.data());
	}
	/* Opened before the run, so that a picture that cannot be written costs no run. */
	FILE *svg = fopen(picture.c_str(), "we");
	if (svg == nullptr) {
		fprintf(stderr, "threadline: %s: %s\n", picture.c_str(), strerror(errno));
		if (kept_trace.empty())
			unlink(trace.c_str());
		exit(own_failure);
	}

	int exec_error;
	int status = run_program(program, library, trace, &exec_error);
	if (status < 0) {
		fprintf(stderr, "threadline: %s: %s\n", program[0], strerror(exec_error));
		fclose(svg);
		unlink(picture.c_str());
		unlink(trace.c_str());
		exit(exec_error == ENOENT ? 127 : 126);
	}

	Timeline timeline;
	std::string error;
	FILE *input = fopen(trace.c_str(), "re");
	bool readable = input != nullptr && read_timeline(input, timeline, error);
	if (input != nullptr)
		fclose(input);
	if (kept_trace.empty())
		unlink(trace.c_str());
	if (!readable) {
		if (WIFSIGNALED(status))
			fprintf(stderr, "threadline: %s left no trace: it was killed by signal %d (%s)\n",
			    program[0], WTERMSIG(status), strsignal(WTERMSIG(status)));
		else
			fprintf(stderr, "threadline: %s left no trace: %s\n", program[0],
			    input == nullptr ? strerror(errno) : error.c_str());
		fclose(svg);
		unlink(picture.c_str());
		end_like(status, true);
	}

	Summary summary = summarize(timeline);
	write_summary(stderr, summary);
	if (timeline.dropped > 0)
		fprintf(stderr, "threadline: %ld events were lost for want of memory\n",
		    timeline.dropped);
	write_svg(svg, timeline, summary, command_line(program));
	bool failed = ferror(svg) != 0;
	failed = fclose(svg) != 0 || failed;
	if (failed) {
		fprintf(stderr, "threadline: %s: %s\n", picture.c_str(), strerror(errno ? errno : EIO));
	} else {
		fprintf(stderr, "threadline: picture written to %s\n", picture.c_str());
	}
	if (!kept_trace.empty())
		fprintf(stderr, "threadline: trace written to %s\n", kept_trace.c_str());
	end_like(status, failed);
}
