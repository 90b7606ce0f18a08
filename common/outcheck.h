#ifndef OUTCHECK_H
#define OUTCHECK_H

/*
 * Standard output is where every program of the project says what its
 * threads did, so a program must not end with success when that text
 * could not be written.  Call watch_stdout() first thing in main, before
 * any file is opened:
 *
 *  - a closed standard output is reported at once ("PROGRAM: write
 *    error: Bad file descriptor", status 1), before the first file opened
 *    could take descriptor 1 and receive the messages;
 *  - a closed standard input or standard error is held open on /dev/null
 *    for the same reason;
 *  - at process exit (also after the main thread's own pthread_exit),
 *    standard output is flushed and, if any write failed, "PROGRAM: write
 *    error: REASON" goes to standard error and the status becomes 1.
 *
 * A program killed by SIGPIPE dies as usual: no handler runs.
 */
void watch_stdout(const char *program);

#endif
