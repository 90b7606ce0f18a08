#include "cli/runner.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "cli/outfile.h"
#include "common/fdio.h"
#include "reader/program_file.h"
#include "reader/transport.h"

namespace {

const int passed_on[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
const int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

bool held_closed[3];	/* a standard descriptor that was closed, held on /dev/null */
struct sigaction original_size_action;	/* SIGXFSZ as threadline found it */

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

/*
 * True if exec of the file runs it with other rights than threadline's
 * (set-user-ID, set-group-ID or file capabilities), where the dynamic
 * loader ignores LD_PRELOAD.
 */
bool runs_with_other_rights(int fd)
{
	struct stat status;
	struct statvfs mount;

	if (fstat(fd, &status) != 0 || fstatvfs(fd, &mount) != 0 || (mount.f_flag & ST_NOSUID))
		return false;
	if ((status.st_mode & S_ISUID) && status.st_uid != geteuid())
		return true;
	if ((status.st_mode & S_ISGID) && status.st_gid != getegid())
		return true;
	return fgetxattr(fd, "security.capability", nullptr, 0) > 0;
}

/* Reads what standard input has now into the feed's buffer; false at its end. */
bool take_input(InputFeed &feed, std::vector<char> &buffer, size_t &pending)
{
	ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());

	if (got < 0 && (errno == EINTR || errno == EAGAIN))
		return true;
	if (got < 0) {
		feed.error = std::string("standard input: ") + strerror(errno);
		return false;
	}
	if (got == 0)
		return false;
	pending = (size_t)got;
	if (feed.too_long || !feed.error.empty())
		return true;
	if (feed.kept + (uint64_t)got > feed.bound) {
		feed.too_long = true;	/* the run goes on, fed; no later run */
	} else if (full_write(feed.copy, buffer.data(), (size_t)got) != 0) {
		feed.error = std::string("standard input: the copy kept for the later runs: ") +
		    strerror(errno);
	} else {
		feed.kept += (uint64_t)got;
	}
	return true;
}

/*
 * Waits for the program to end, feeding it standard input if "feed" is
 * not null (into "to", which is closed at the input's end) and calling
 * the watch about every 100 ms.
 */
bool wait_for(pid_t child, InputFeed *feed, int &to, RunWatch watch, void *watch_context,
    TracedRun &traced, std::string &error)
{
	const int tick_ms = 100;
	int process = (int)syscall(SYS_pidfd_open, child, 0);
	std::vector<char> buffer(feed != nullptr ? 65536 : 0);
	size_t pending = 0, offset = 0;
	bool reading = feed != nullptr;
	uint64_t next_watch = monotonic_now() + tick_ms * 1000000ull;

	for (;;) {
		pid_t ended = waitpid(child, &traced.wait_status, WNOHANG);
		if (ended == child)
			break;
		if (ended < 0 && errno != EINTR) {
			error = std::string("waitpid: ") + strerror(errno);
			if (process >= 0)
				close(process);
			return false;
		}
		struct pollfd watched[3];
		nfds_t count = 0;
		if (process >= 0)
			watched[count++] = {process, POLLIN, 0};
		if (reading && pending == 0)
			watched[count++] = {STDIN_FILENO, POLLIN, 0};
		if (pending > 0 && to >= 0)
			watched[count++] = {to, POLLOUT, 0};
		uint64_t now = monotonic_now();
		int wait_ms = now >= next_watch ? 0 : (int)((next_watch - now) / 1000000) + 1;
		if (process < 0 && wait_ms > 10)
			wait_ms = 10;	/* no pidfd: look at the child often */
		if (watch == nullptr && process >= 0)
			wait_ms = -1;
		int ready = poll(watched, count, wait_ms);
		if (ready < 0 && errno != EINTR) {
			error = std::string("poll: ") + strerror(errno);
			if (process >= 0)
				close(process);
			return false;
		}
		for (nfds_t i = 0; ready > 0 && i < count; i++) {
			if (watched[i].revents == 0)
				continue;
			if (watched[i].fd == STDIN_FILENO) {
				offset = 0;
				if (!take_input(*feed, buffer, pending)) {
					reading = false;
					if (pending == 0 && to >= 0) {
						close(to);	/* its end of input */
						to = -1;
					}
				}
			} else if (watched[i].fd == to) {
				ssize_t put = write(to, buffer.data() + offset, pending);
				if (put > 0) {
					offset += (size_t)put;
					pending -= (size_t)put;
				} else if (put < 0 && errno != EAGAIN && errno != EINTR) {
					/* The program closed its input: it reads no more. */
					pending = 0;
					reading = false;
				}
				if (pending == 0 && !reading && to >= 0) {
					close(to);
					to = -1;
				}
			}
		}
		if (watch != nullptr && monotonic_now() >= next_watch) {
			watch(watch_context, child, traced.transport);
			next_watch = monotonic_now() + tick_ms * 1000000ull;
		}
	}
	if (process >= 0)
		close(process);
	return true;
}

} /* namespace */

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

void hold_standard_descriptors(void)
{
	/*
	 * A file that outgrows "ulimit -f" is an error threadline reports,
	 * not a signal it dies of; the program finds SIGXFSZ as it was.
	 */
	struct sigaction ignore;
	memset(&ignore, 0, sizeof ignore);
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGXFSZ, &ignore, &original_size_action);

	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		int null = open("/dev/null", O_RDWR);
		if (null != fd) {
			/* Nothing else is open yet: open takes the lowest free number. */
			if (null >= 0)
				close(null);
			continue;
		}
		held_closed[fd] = true;
	}
}

bool was_closed(int fd)
{
	return fd >= 0 && fd <= 2 && held_closed[fd];
}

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
	bool other_rights = runs_with_other_rights(fd);
	close(fd);
	if (refused)
		return "it is statically linked, so the recorder (a shared library) cannot be "
		    "loaded into it; link it dynamically to trace it";
	if (other_rights)
		return "it runs with other rights than yours (set-user-ID, set-group-ID or "
		    "capabilities), so the system does not load the recorder into it; "
		    "trace a copy without them";
	return "";
}

std::vector<std::string> libraries_needed(const char *program)
{
	ProgramFile file;
	std::string error;

	if (!read_program_file(find_in_path(program), file, error))
		return {};	/* a script, say: nothing known */
	return file.needed;
}

namespace {

const size_t passed_on_count = sizeof passed_on / sizeof passed_on[0];

/* The memory file the recorder writes into, its header filled in; -1 with the reason. */
int make_transport(std::string &error, uint64_t capacity)
{
	int transport = memfd_create("threadline", MFD_CLOEXEC);
	if (transport < 0 || ftruncate(transport, (off_t)capacity) != 0) {
		error = std::string("the transport: ") + strerror(errno);
		if (transport >= 0)
			close(transport);
		return -1;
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
	if (pwrite(transport, &header, sizeof header, 0) != (ssize_t)sizeof header) {
		error = std::string("the transport: ") + strerror(errno);
		close(transport);
		return -1;
	}
	return transport;
}

/*
 * Passes the user's signals on from now on, blocked until child_pid is
 * set (old_mask is the mask to go back to); a signal ignored from the
 * start stays ignored, by both, and is marked in "ignored".
 */
void take_signals(bool *ignored, sigset_t &old_mask)
{
	struct sigaction action;
	sigset_t blocked;

	sigemptyset(&blocked);
	for (int signal_number : passed_on)
		sigaddset(&blocked, signal_number);
	sigprocmask(SIG_BLOCK, &blocked, &old_mask);
	memset(&action, 0, sizeof action);
	action.sa_sigaction = pass_on;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&action.sa_mask);
	for (size_t i = 0; i < passed_on_count; i++) {
		struct sigaction old;
		sigaction(passed_on[i], nullptr, &old);
		ignored[i] = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
		if (!ignored[i])
			sigaction(passed_on[i], &action, nullptr);
	}
}

/* In the child: the program with the signals and descriptors it would have alone. */
[[noreturn]] void exec_program(char **argv, const std::string &library, int input_fd,
    int transport, int report, const bool *ignored, const struct sigaction &old_pipe,
    const sigset_t &old_mask)
{
	const char *preload = getenv("LD_PRELOAD");
	std::string preloads = library;
	char number[16];

	for (size_t i = 0; i < passed_on_count; i++)
		signal(passed_on[i], ignored[i] ? SIG_IGN : SIG_DFL);
	sigaction(SIGPIPE, &old_pipe, nullptr);
	sigaction(SIGXFSZ, &original_size_action, nullptr);
	sigprocmask(SIG_SETMASK, &old_mask, nullptr);
	if (input_fd >= 0 && (dup2(input_fd, STDIN_FILENO) < 0))
		_exit(126);
	for (int fd = 0; fd <= 2; fd++)
		if (held_closed[fd] && !(fd == STDIN_FILENO && input_fd >= 0))
			close(fd);
	fcntl(transport, F_SETFD, 0);
	snprintf(number, sizeof number, "%d", transport);
	if (preload != nullptr && *preload != '\0')
		preloads += std::string(":") + preload;
	if (!library.empty()) {
		setenv("LD_PRELOAD", preloads.c_str(), 1);
		setenv(THREADLINE_FD_VARIABLE, number, 1);
	}
	execvp(argv[0], argv);
	int exec_error = errno;
	if (write(report, &exec_error, sizeof exec_error) < 0)
		_exit(127);
	_exit(127);
}

} /* namespace */

uint64_t monotonic_now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* The errno of a failed exec that the child reported, or 0 if it ran. */
int exec_error_of(int report)
{
	int exec_error = 0;

	if (safe_read(report, &exec_error, sizeof exec_error) != (ssize_t)sizeof exec_error)
		return 0;
	return exec_error;
}

bool run_traced(char **argv, const std::string &library, int input_fd, InputFeed *feed,
    RunWatch watch, void *watch_context, TracedRun &traced, std::string &error,
    uint64_t capacity)
{
	sigset_t old_mask;
	int report[2];
	int feed_pipe[2] = {-1, -1};

	traced = TracedRun();
	if ((traced.transport = make_transport(error, capacity)) < 0)
		return false;
	if (feed != nullptr) {
		if (pipe2(feed_pipe, O_CLOEXEC) != 0) {
			error = std::string("pipe: ") + strerror(errno);
			return false;
		}
		input_fd = feed_pipe[0];
	}
	if (pipe2(report, O_CLOEXEC) != 0) {
		error = std::string("pipe: ") + strerror(errno);
		return false;
	}
	bool ignored[passed_on_count];
	take_signals(ignored, old_mask);
	/*
	 * Feeding the program, threadline learns of a closed pipe by the
	 * error, not by SIGPIPE; the program gets it as it was.
	 */
	struct sigaction old_pipe, ignore;
	memset(&ignore, 0, sizeof ignore);
	ignore.sa_handler = SIG_IGN;
	sigemptyset(&ignore.sa_mask);
	sigaction(SIGPIPE, &ignore, &old_pipe);
	pid_t child = fork();
	if (child < 0) {
		error = std::string("fork: ") + strerror(errno);
		sigaction(SIGPIPE, &old_pipe, nullptr);
		sigprocmask(SIG_SETMASK, &old_mask, nullptr);
		return false;
	}
	if (child == 0) {
		close(report[0]);
		exec_program(argv, library, input_fd, traced.transport, report[1], ignored, old_pipe,
		    old_mask);
	}
	child_pid = child;
	sigprocmask(SIG_SETMASK, &old_mask, nullptr);
	close(report[1]);
	traced.exec_error = exec_error_of(report[0]);
	close(report[0]);
	if (feed != nullptr) {
		close(feed_pipe[0]);
		fcntl(feed_pipe[1], F_SETFL, O_NONBLOCK);
	}
	bool waited = wait_for(child, traced.exec_error != 0 ? nullptr : feed, feed_pipe[1],
	    traced.exec_error != 0 ? nullptr : watch, watch_context, traced, error);
	if (feed != nullptr && feed_pipe[1] >= 0)
		close(feed_pipe[1]);
	sigaction(SIGPIPE, &old_pipe, nullptr);
	traced.ended_at = monotonic_now();
	child_pid = 0;
	return waited;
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
