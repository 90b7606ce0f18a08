#include "cli/outfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

/* The names of the new files being written, for a signal handler to remove. */
const int max_temporaries = 8;
char temporaries[max_temporaries][PATH_MAX];
volatile sig_atomic_t temporary_used[max_temporaries];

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

bool starts_with(const std::string &text, const char *prefix)
{
	return text.compare(0, strlen(prefix), prefix) == 0;
}

/*
 * /dev/stdout, /dev/fd/N and /proc/.../fd/N name a descriptor that is
 * open already, whatever it leads to: a regular file there is the
 * shell's redirection, so it is a stream too (appended to).
 */
bool names_a_descriptor(const std::string &path)
{
	char link[PATH_MAX];
	ssize_t length;

	if (starts_with(path, "/dev/std") || starts_with(path, "/dev/fd/") ||
	    starts_with(path, "/proc/"))
		return true;
	length = readlink(path.c_str(), link, sizeof link - 1);
	if (length <= 0)
		return false;
	link[length] = '\0';
	return starts_with(link, "/proc/") || starts_with(link, "/dev/fd/");
}

/* A new file beside the target, named ".NAME.XXXXXX" where it must have a name. */
int create_beside(OutFile &out, std::string &error)
{
	std::string folder = folder_of(out.target);
	int fd;

#ifdef O_TMPFILE
	if (access("/proc/self/fd", X_OK) == 0) {
		fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
		if (fd >= 0) {
			out.unnamed = true;
			return fd;
		}
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
			error = strerror(errno);
			return -1;
		}
	}
#endif
	for (int attempt = 0; attempt < 100; attempt++) {
		struct timespec now;
		char suffix[32];
		clock_gettime(CLOCK_REALTIME, &now);
		snprintf(suffix, sizeof suffix, ".%06lx",
		    (unsigned long)((now.tv_nsec ^ (getpid() << 8) ^ attempt * 7919) & 0xffffff));
		std::string name = folder + "/." + base_of(out.target) + suffix;
		fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

} /* namespace */

bool out_open(OutFile &out, const std::string &target, std::string &error)
{
	struct stat status;
	int fd;

	out = OutFile();
	out.target = target;
	if (target.empty()) {
		error = strerror(ENOENT);
		return false;
	}
	if (names_a_descriptor(target) ||
	    (stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode))) {
		fd = open(target.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
		if (fd < 0) {
			error = strerror(errno);
			return false;
		}
		out.stream = true;
	} else if (access(target.c_str(), F_OK) == 0 && access(target.c_str(), W_OK) != 0) {
		error = strerror(errno);	/* not the user's to replace */
		return false;
	} else if ((fd = create_beside(out, error)) < 0) {
		return false;
	}
	out.file = fdopen(fd, "w");
	if (out.file == nullptr) {
		error = strerror(errno);
		close(fd);
		out_discard(out);
		return false;
	}
	return true;
}

bool out_commit(OutFile &out, std::string &error)
{
	bool failed = out.file == nullptr || ferror(out.file) != 0;
	int saved = errno;
	int fd = out.file != nullptr ? fileno(out.file) : -1;

	if (!failed && fflush(out.file) != 0) {
		failed = true;
		saved = errno;
	}
	if (!failed && out.unnamed) {
		/* Named at last, beside the target, then put in its place. */
		char descriptor[64];
		snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", fd);
		for (int attempt = 0; attempt < 100; attempt++) {
			char suffix[32];
			snprintf(suffix, sizeof suffix, ".%06lx",
			    (unsigned long)((getpid() * 31 + attempt * 7919) & 0xffffff));
			std::string name = folder_of(out.target) + "/." + base_of(out.target) + suffix;
			if (linkat(AT_FDCWD, descriptor, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
				out.slot = keep_temporary(name);
				if (out.slot < 0) {
					unlink(name.c_str());
					saved = ENAMETOOLONG;
				}
				break;
			}
			saved = errno;
			if (saved != EEXIST)
				break;
		}
		failed = out.slot < 0;
	}
	if (out.file != nullptr && fclose(out.file) != 0 && !failed) {
		failed = true;
		saved = errno;
	}
	out.file = nullptr;
	if (!failed && !out.stream && rename(temporaries[out.slot], out.target.c_str()) != 0) {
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
