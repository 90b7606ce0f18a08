#ifndef OUTFILE_H
#define OUTFILE_H

/*
 * An output file of threadline, written so that the user's files stay
 * theirs.  A regular file (or a name not taken yet) is written whole to
 * a new file beside it, which takes its place only when complete: a
 * failed run leaves what was there untouched.  Anything else that exists
 * (a device, a pipe, /dev/stdout, /dev/null) is written as a stream,
 * once, and never read back, emptied or removed.
 *
 * The new file is unnamed while it is written (O_TMPFILE) where the file
 * system allows, so that not even SIGKILL leaves it behind; elsewhere it
 * is a hidden name beside the target, removed on failure and by
 * out_remove_temporaries() from a signal handler.
 */
#include <cstdio>
#include <string>

struct OutFile {
	std::string target;	/* as the user named it */
	FILE *file = nullptr;	/* where the view writes */
	bool stream = false;	/* straight into the target */
	bool unnamed = false;	/* O_TMPFILE: no name until it is complete */
	int slot = -1;		/* its name among the temporaries, if named */
};

/* Gets "out" ready to take the output for target; false with the reason. */
bool out_open(OutFile &out, const std::string &target, std::string &error);

/* Puts what was written in place; false with the reason (the target stays). */
bool out_commit(OutFile &out, std::string &error);

/* Drops what was written: the target stays as it was. */
void out_discard(OutFile &out);

/* Removes every new file not in place yet; safe in a signal handler. */
void out_remove_temporaries(void);

#endif
