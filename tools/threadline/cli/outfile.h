#ifndef OUTFILE_H
#define OUTFILE_H

/*
 * An output file of threadline, written so that the user's files stay
 * theirs.  A regular file (or a name not taken yet) is written whole to
 * a new file beside it, which takes its place only when complete: a
 * failed run leaves what was there untouched.  A link is followed: its
 * target is the file replaced, and the link stays.  The new file keeps
 * the old one's mode.  A name for a descriptor that is open
 * (/dev/stdout, /dev/fd/N, /proc/PID/fd/N) and anything else that is no
 * regular file (a device, a pipe) is written as a stream, once, and
 * never read back, emptied or removed.
 *
 * Whether the file can be replaced is found out by out_open, before the
 * program runs.  The new file is unnamed until it is complete
 * (O_TMPFILE) where the file system allows, so that not even SIGKILL
 * leaves it behind.  Elsewhere it is a hidden name beside the target,
 * made only by out_begin, once the run is over, and removed on failure
 * and by out_remove_temporaries() from a signal handler.
 */
#include <cstdio>
#include <string>
#include <sys/types.h>

struct OutFile {
	std::string target;	/* as the user named it */
	std::string path;	/* the file replaced: the target, its links followed */
	FILE *file = nullptr;	/* where the view writes, once out_begin made it */
	int fd = -1;		/* a stream, or the unnamed new file, until out_begin */
	bool stream = false;	/* straight into the target */
	bool unnamed = false;	/* O_TMPFILE: no name until it is complete */
	int slot = -1;		/* its name among the temporaries, if named */
};

/*
 * Gets "out" ready to take the output for target, and checks that it
 * can: false with the reason.
 */
bool out_open(OutFile &out, const std::string &target, std::string &error);

/* The folder of a path ("." for a bare name, "/" for one in the root) and its last part. */
std::string folder_of(const std::string &path);
std::string base_of(const std::string &path);

/* Makes the file the view writes into (out.file); false with the reason. */
bool out_begin(OutFile &out, std::string &error);

/* Puts what was written in place; false with the reason (the target stays). */
bool out_commit(OutFile &out, std::string &error);

/* Drops what was written: the target stays as it was. */
void out_discard(OutFile &out);

/* Removes every new file not in place yet; safe in a signal handler. */
void out_remove_temporaries(void);

#endif
