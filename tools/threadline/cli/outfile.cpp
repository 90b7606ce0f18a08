#include "cli/outfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "cli/runner.h"

namespace {

/* The names of the new files being written, for a signal handler to remove. */
const int max_temporaries = 8;
char temporaries[max_temporaries][PATH_MAX];
volatile sig_atomic_t temporary_used[max_temporaries];

/* As the kernel does, a chain of links longer than this is a loop. */
const int max_links = 40;

int keep_temporary(const std::string &path)
{
	if (path.size() >= PATH_MAX)
		return -1;
	for (int i = 0; i < max_temporaries; i++)
		if (!temporary_used[i]) {
			memcpy(temporaries[i], path.c_str(), path.size() + 1);
			temporary_used[i] = 1;
			return i;
		}
	return -1;
}

void forget_temporary(int slot)
{
	if (slot >= 0)
		temporary_used[slot] = 0;
}

} /* namespace */

std::string folder_of(const std::string &path)
{
	size_t slash = path.find_last_of('/');

	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
	size_t slash = path.find_last_of('/');

	return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

bool starts_with(const std::string &text, const char *prefix)
{
	return text.compare(0, strlen(prefix), prefix) == 0;
}

/* The number that all of "text" is, or -1. */
long number_of(const std::string &text)
{
	char *end;

	if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
		return -1;
	return strtol(text.c_str(), &end, 10);
}

/* What a path says of a descriptor. */
enum DescriptorName { NO_DESCRIPTOR, CLOSED_DESCRIPTOR, OPEN_DESCRIPTOR };

/*
 * Whether the path is the name of a descriptor: /dev/stdin, /dev/stdout,
 * /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N (also under
 * task/TID), and if so whether it is open (one of 0 to 2 that
 * threadline found closed is not).  Whatever an open one leads to, it is
 * a stream: a regular file there is the shell's redirection, appended to.
 */
DescriptorName descriptor_named(const std::string &path)
{
	long fd = -1;
	std::string rest;

	if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr")
		fd = path == "/dev/stdin" ? 0 : path == "/dev/stdout" ? 1 : 2;
	else if (starts_with(path, "/dev/fd/"))
		fd = number_of(path.substr(8));
	else if (!starts_with(path, "/proc/"))
		return NO_DESCRIPTOR;
	if (fd < 0) {
		/* /proc/PROCESS[/task/TID]/fd/N */
		rest = path.substr(6);
		size_t slash = rest.find('/');
		if (slash == std::string::npos)
			return NO_DESCRIPTOR;
		std::string process = rest.substr(0, slash);
		bool self = process == "self" || process == "thread-self" ||
		    number_of(process) == (long)getpid();
		if (!self && number_of(process) < 0)
			return NO_DESCRIPTOR;
		rest = rest.substr(slash);
		if (starts_with(rest, "/task/")) {
			size_t end = rest.find('/', 6);
			if (end == std::string::npos || number_of(rest.substr(6, end - 6)) < 0)
				return NO_DESCRIPTOR;
			rest = rest.substr(end);
		}
		if (!starts_with(rest, "/fd/") || number_of(rest.substr(4)) < 0)
			return NO_DESCRIPTOR;
		if (!self) {
			struct stat status;
			return lstat(path.c_str(), &status) == 0 ? OPEN_DESCRIPTOR : CLOSED_DESCRIPTOR;
		}
		fd = number_of(rest.substr(4));
	}
	if (fcntl((int)fd, F_GETFD) == -1 || was_closed((int)fd))
		return CLOSED_DESCRIPTOR;
	return OPEN_DESCRIPTOR;
}

/*
 * Follows the target's links to the name they end at, which need not
 * exist yet; "stream" is set if a name on the way is an open descriptor.
 */
bool follow_links(const std::string &target, std::string &path, bool &stream, std::string &error)
{
	char link[PATH_MAX];

	path = target;
	for (int hops = 0; hops <= max_links; hops++) {
		DescriptorName named = descriptor_named(path);
		if (named == OPEN_DESCRIPTOR) {
			stream = true;
			return true;
		}
		if (named == CLOSED_DESCRIPTOR) {
			error = strerror(EBADF);
			return false;
		}
		ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
		if (length < 0) {
			if (errno == EINVAL || errno == ENOENT)
				return true;	/* no link: this is the name */
			error = strerror(errno);
			return false;
		}
		link[length] = '\0';
		if (link[0] == '/')
			path = link;
		else
			path = folder_of(path) + "/" + link;
	}
	error = strerror(ELOOP);
	return false;
}

/*
 * Whether the file at path can be replaced by a new file beside it:
 * its folder must take a new name, and a sticky folder lets only the
 * file's owner (or the folder's) put another file in its place.
 */
bool can_replace(const std::string &path, std::string &error)
{
	std::string folder = folder_of(path);
	struct stat folder_status, file_status;

	if (stat(folder.c_str(), &folder_status) != 0) {
		error = strerror(errno);
		return false;
	}
	if (!S_ISDIR(folder_status.st_mode)) {
		error = strerror(ENOTDIR);
		return false;
	}
	if (access(folder.c_str(), W_OK | X_OK) != 0) {
		error = strerror(errno);
		return false;
	}
	if (lstat(path.c_str(), &file_status) != 0)
		return true;	/* a new name */
	if (S_ISDIR(file_status.st_mode)) {
		error = strerror(EISDIR);
		return false;
	}
	if (access(path.c_str(), W_OK) != 0) {
		error = strerror(errno);	/* not the user's to replace */
		return false;
	}
	uid_t self = geteuid();
	if ((folder_status.st_mode & S_ISVTX) && self != 0 && file_status.st_uid != self &&
	    folder_status.st_uid != self) {
		error = strerror(EPERM);
		return false;
	}
	return true;
}

std::string hidden_name(const OutFile &out, int attempt)
{
	struct timespec now;
	char suffix[32];

	clock_gettime(CLOCK_REALTIME, &now);
	snprintf(suffix, sizeof suffix, ".%06lx",
	    (unsigned long)((now.tv_nsec ^ (getpid() << 8) ^ attempt * 7919) & 0xffffff));
	return folder_of(out.path) + "/." + base_of(out.path) + suffix;
}

/* The unnamed new file beside the target, or -1 where there can be none. */
int create_unnamed(OutFile &out, std::string &error)
{
#ifdef O_TMPFILE
	if (access("/proc/self/fd", X_OK) == 0) {
		int fd = open(folder_of(out.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
		if (fd >= 0) {
			out.unnamed = true;
			return fd;
		}
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
			error = strerror(errno);
			return -2;
		}
	}
#endif
	(void)out;
	(void)error;
	return -1;
}

/* A new file beside the target, named ".NAME.XXXXXX". */
int create_named(OutFile &out, std::string &error)
{
	for (int attempt = 0; attempt < 100; attempt++) {
		std::string name = hidden_name(out, attempt);
		int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0) {
			out.slot = keep_temporary(name);
			if (out.slot >= 0)
				return fd;
			close(fd);
			unlink(name.c_str());
			errno = ENAMETOOLONG;
		}
		if (errno != EEXIST) {
			error = strerror(errno);
			return -1;
		}
	}
	error = "no new name beside it";
	return -1;
}

/* Names the unnamed file at last, beside the target; errno if it cannot. */
bool name_unnamed(OutFile &out)
{
	char descriptor[64];

	snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", fileno(out.file));
	for (int attempt = 0; attempt < 100; attempt++) {
		std::string name = hidden_name(out, attempt);
		if (linkat(AT_FDCWD, descriptor, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
			out.slot = keep_temporary(name);
			if (out.slot >= 0)
				return true;
			unlink(name.c_str());
			errno = ENAMETOOLONG;
			return false;
		}
		if (errno != EEXIST)
			return false;
	}
	return false;
}

} /* namespace */

bool out_open(OutFile &out, const std::string &target, std::string &error)
{
	struct stat status;

	out = OutFile();
	out.target = target;
	if (target.empty()) {
		error = strerror(ENOENT);
		return false;
	}
	if (!follow_links(target, out.path, out.stream, error))
		return false;
	if (!out.stream && stat(out.path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
	    !S_ISDIR(status.st_mode))
		out.stream = true;	/* a device, a pipe */
	if (out.stream) {
		out.fd = open(out.path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
		if (out.fd < 0) {
			error = strerror(errno);
			return false;
		}
		return true;
	}
	if (!can_replace(out.path, error))
		return false;
	out.fd = create_unnamed(out, error);
	return out.fd != -2;
}

bool out_begin(OutFile &out, std::string &error)
{
	if (out.file != nullptr)
		return true;
	if (out.fd < 0 && (out.fd = create_named(out, error)) < 0)
		return false;
	out.file = fdopen(out.fd, "w");
	if (out.file == nullptr) {
		error = strerror(errno);
		out_discard(out);
		return false;
	}
	out.fd = -1;
	/* A picture is megabytes: written a page at a time, its system calls would cost more than its bytes. */
	setvbuf(out.file, nullptr, _IOFBF, 256 * 1024);
	return true;
}

bool out_commit(OutFile &out, std::string &error)
{
	bool failed = out.file == nullptr || ferror(out.file) != 0;
	int saved = errno;
	struct stat old;

	if (!failed && fflush(out.file) != 0) {
		failed = true;
		saved = errno;
	}
	/* The file replaced keeps its mode. */
	if (!failed && !out.stream && stat(out.path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
	    fchmod(fileno(out.file), old.st_mode & 0777) != 0) {
		failed = true;
		saved = errno;
	}
	if (!failed && out.unnamed && !name_unnamed(out)) {
		failed = true;
		saved = errno;
	}
	if (out.file != nullptr && fclose(out.file) != 0 && !failed) {
		failed = true;
		saved = errno;
	}
	out.file = nullptr;
	if (!failed && !out.stream && rename(temporaries[out.slot], out.path.c_str()) != 0) {
		failed = true;
		saved = errno;
	}
	if (failed) {
		error = strerror(saved != 0 ? saved : EIO);
		out_discard(out);
		return false;
	}
	forget_temporary(out.slot);
	out.slot = -1;
	return true;
}

void out_discard(OutFile &out)
{
	if (out.file != nullptr)
		fclose(out.file);
	out.file = nullptr;
	if (out.fd >= 0)
		close(out.fd);
	out.fd = -1;
	if (out.slot >= 0) {
		unlink(temporaries[out.slot]);
		forget_temporary(out.slot);
		out.slot = -1;
	}
}

void out_remove_temporaries(void)
{
	for (int i = 0; i < max_temporaries; i++)
		if (temporary_used[i])
			unlink(temporaries[i]);
}
