#include "cli/runner.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cli/outfile.h"
#include "reader/transport.h"

namespace {

const int passed_on[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

volatile sig_atomic_t child_pid;
volatile sig_atomic_t stop_signal;	/* one of passed_on came: no more runs */

/*
 * A signal sent to threadline goes on to the program.  One the terminal
 * sent (^C, ^\) reached the program already, as they share its process
 * group: passing it on would deliver it twice.
 */
void pass_on(int signal_number, siginfo_t *info, void *)
{
	int saved = errno;

	bool from_terminal = info != nullptr && info->si_code == SI_KERNEL;
	bool from_program = info != nullptr && info->si_code <= 0 && info->si_pid == child_pid;

	if (child_pid > 0 && !from_terminal && !from_program)
		kill(child_pid, signal_number);
	stop_signal = signal_number;
	errno = saved;
}

void die_clean(int signal_number)
{
	out_remove_temporaries();
	signal(signal_number, SIG_DFL);
	raise(signal_number);
}

uint64_t monotonic_now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* The file execvp would run, or the name itself. */
std::string find_in_path(const char *program)
{
	if (strchr(program, '/') != nullptr)
		return program;
	const char *path = getenv("PATH");
	std::string folders = path != nullptr ? path : "/bin:/usr/bin";
	size_t at = 0;
	while (at <= folders.size()) {
		size_t colon = folders.find(':', at);
		if (colon == std::string::npos)
			colon = folders.size();
		std::string folder = folders.substr(at, colon - at);
		std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
		at = colon + 1;
	}
	return program;
}

/* True if the ELF file's program headers name no interpreter (ld.so). */
template <typename Ehdr, typename Phdr>
bool without_interpreter(int fd, const unsigned char *ident)
{
	Ehdr file;
	Phdr segment;

	(void)ident;
	if (pread(fd, &file, sizeof file, 0) != (ssize_t)sizeof file ||
	    file.e_phentsize != sizeof segment)
		return false;
	if (file.e_type != ET_EXEC && file.e_type != ET_DYN)
		return false;
	for (unsigned i = 0; i < file.e_phnum; i++) {
		if (pread(fd, &segment, sizeof segment, (off_t)(file.e_phoff + i * sizeof segment)) !=
		    (ssize_t)sizeof segment)
			return false;
		if (segment.p_type == PT_INTERP)
			return false;
	}
	return true;
}

} /* namespace */

std::string why_not_traceable(const char *program)
{
	std::string path = find_in_path(program);
	unsigned char ident[EI_NIDENT];
	bool refused = false;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);

	if (fd < 0)
		return "";	/* exec will say what is wrong */
	if (pread(fd, ident, sizeof ident, 0) == (ssize_t)sizeof ident &&
	    memcmp(ident, ELFMAG, SELFMAG) == 0) {
		if (ident[EI_CLASS] == ELFCLASS64)
			refused = without_interpreter<Elf64_Ehdr, Elf64_Phdr>(fd, ident);
		else if (ident[EI_CLASS] == ELFCLASS32)
			refused = without_interpreter<Elf32_Ehdr, Elf32_Phdr>(fd, ident);
	}
	close(fd);
	if (refused)
		return "it is statically linked, so the recorder (a shared library) cannot be "
		    "loaded into it; link it dynamically to trace it";
	return "";
}

namespace {

/* The transport that the recorder fills: a memory file, its header written. */
bool make_transport(TracedRun &traced, std::string &error, uint64_t capacity)
{
	traced.transport = memfd_create("threadline", MFD_CLOEXEC);
	if (traced.transport < 0 || ftruncate(traced.transport, (off_t)capacity) != 0) {
		error = std::string("the transport: ") + strerror(errno);
		return false;
	}
	TransportHeader header;
	memset(static_cast<void *>(&header), 0, sizeof header);
	header.magic = transport_magic;
	header.capacity = capacity;
	header.chunk_bytes = transport_chunk_bytes;
	header.first_chunk = transport_first_chunk;
	header.small_chunk_bytes = transport_small_chunk_bytes;
	header.first_small_chunk = transport_first_small_chunk;
	header.small_chunks = transport_small_chunks;
	if (pwrite(traced.transport, &header, sizeof header, 0) != (ssize_t)sizeof header) {
		error = std::string("the transport: ") + strerror(errno);
		return false;
	}
	return true;
}

/*
 * In the child: the signals as they were, the input, the recorder
 * preloaded with its transport, then the program; an exec that failed
 * is reported on report_fd.
 */
[[noreturn]] void exec_traced(char **argv, const std::string &library, int input_fd,
    const TracedRun &traced, const bool *ignored, const sigset_t &old_mask, int report_fd)
{
	const char *preload = getenv("LD_PRELOAD");
	std::string preloads = library;
	char number[16];
	int exec_error;

	for (size_t i = 0; i < sizeof passed_on / sizeof passed_on[0]; i++)
		signal(passed_on[i], ignored[i] ? SIG_IGN : SIG_DFL);
	sigprocmask(SIG_SETMASK, &old_mask, nullptr);
	if (input_fd >= 0 && (dup2(input_fd, STDIN_FILENO) < 0))
		_exit(126);
	fcntl(traced.transport, F_SETFD, 0);
	snprintf(number, sizeof number, "%d", traced.transport);
	if (preload != nullptr && *preload != '\0')
		preloads += std::string(":") + preload;
	if (!library.empty()) {
		setenv("LD_PRELOAD", preloads.c_str(), 1);
		setenv(THREADLINE_FD_VARIABLE, number, 1);
	}
	execvp(argv[0], argv);
	exec_error = errno;
	if (write(report_fd, &exec_error, sizeof exec_error) < 0)
		_exit(127);
	_exit(127);
}

} /* namespace */

bool run_traced(char **argv, const std::string &library, int input_fd,
    TracedRun &traced, std::string &error, uint64_t capacity)
{
	struct sigaction action;
	sigset_t blocked, old_mask;
	int report[2];
	pid_t child;

	traced = TracedRun();
	if (!make_transport(traced, error, capacity))
		return false;
	if (input_fd >= 0 && lseek(input_fd, 0, SEEK_SET) != 0) {
		error = std::string("standard input: ") + strerror(errno);
		return false;
	}
	if (pipe2(report, O_CLOEXEC) != 0) {
		error = std::string("pipe: ") + strerror(errno);
		return false;
	}

	/* No signal may find child_pid unset: they wait until it is. */
	sigemptyset(&blocked);
	for (int signal_number : passed_on)
		sigaddset(&blocked, signal_number);
	sigprocmask(SIG_BLOCK, &blocked, &old_mask);
	memset(&action, 0, sizeof action);
	action.sa_sigaction = pass_on;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	/* A signal ignored from the start stays ignored, by both. */
	bool ignored[sizeof passed_on / sizeof passed_on[0]];
	for (size_t i = 0; i < sizeof passed_on / sizeof passed_on[0]; i++) {
		struct sigaction old;
		sigaction(passed_on[i], nullptr, &old);
		ignored[i] = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
		if (!ignored[i])
			sigaction(passed_on[i], &action, nullptr);
	}
	child = fork();
	if (child < 0) {
		error = std::string("fork: ") + strerror(errno);
		sigprocmask(SIG_SETMASK, &old_mask, nullptr);
		return false;
	}
	if (child == 0) {
		close(report[0]);
		exec_traced(argv, library, input_fd, traced, ignored, old_mask, report[1]);
	}
	child_pid = child;
	sigprocmask(SIG_SETMASK, &old_mask, nullptr);
	close(report[1]);
	ssize_t got;
	while ((got = read(report[0], &traced.exec_error, sizeof traced.exec_error)) < 0 &&
	    errno == EINTR)
		;
	if (got != (ssize_t)sizeof traced.exec_error)
		traced.exec_error = 0;
	close(report[0]);
	while (waitpid(child, &traced.wait_status, 0) < 0) {
		if (errno != EINTR) {
			error = std::string("waitpid: ") + strerror(errno);
			return false;
		}
	}
	traced.ended_at = monotonic_now();
	child_pid = 0;
	return true;
}

int stop_requested(void)
{
	return stop_signal;
}

void clean_up_on_signals(void)
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_handler = die_clean;
	sigemptyset(&action.sa_mask);
	for (int signal_number : ending)
		sigaddset(&action.sa_mask, signal_number);
	for (int signal_number : ending) {
		struct sigaction old;
		sigaction(signal_number, nullptr, &old);
		if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_IGN)
			sigaction(signal_number, &action, nullptr);
	}
}

void end_like(int wait_status)
{
	if (WIFSIGNALED(wait_status)) {
		int signal_number = WTERMSIG(wait_status);
		struct rlimit no_core = {0, 0};
		sigset_t set;

		/* The program dumped its core already if it was to; threadline does not. */
		setrlimit(RLIMIT_CORE, &no_core);
		out_remove_temporaries();
		signal(signal_number, SIG_DFL);
		sigemptyset(&set);
		sigaddset(&set, signal_number);
		sigprocmask(SIG_UNBLOCK, &set, nullptr);
		raise(signal_number);
		exit(128 + signal_number);
	}
	exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 125);
}
