/*
 * bench_timer: the clock of bench/run.sh.
 *
 *   bench_timer [-r RUNS] [-w WARMUPS] [-s] [-a ARGFILE] [-i INPUT] -- \
 *       COMMAND [ARG...] [:: COMMAND [ARG...]]...
 *
 * Runs every COMMAND RUNS times (5 by default), interleaved: each round
 * runs each command once, in an order of its own shuffled from a fixed
 * seed, so that a drift of the machine's speed falls on all alike and
 * no command always follows the same one: what a run leaves to the
 * system (a large file being written back) falls on every command
 * alike.  With -s, the file systems are synced, untimed, before every
 * run, so that it falls on none.  WARMUPS rounds (1 by default) go
 * first, untimed.  Each line of ARGFILE
 * is one more argument of every command (for thousands of paths);
 * standard input is INPUT (/dev/null by default), standard output
 * /dev/null, standard error this program's own.
 *
 * A run is timed whole, from just before posix_spawn to the return of
 * wait4: the start of the process, its loading, its work and its end.
 * No shell stands between, so a run of half a millisecond is measured
 * as such.  For each command one line is printed, in the order given:
 *
 *   MEDIAN MIN MAX PEAK
 *
 * the seconds of one run (median, fastest, slowest) and the median of
 * the runs' maximum resident set size in KiB.  A run that exits with a
 * status other than 0 or is killed ends the whole measure: the command
 * is named on standard error and the status is 1.
 */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

struct command {
	char **argv;		/* null-terminated, the ARGFILE lines added */
	double *seconds;	/* one per timed run */
	long *peak_kib;
};

static double now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void *allocate(size_t bytes, const char *what)
{
	void *memory = malloc(bytes);

	if (memory == NULL)
		err(1, "cannot allocate %s", what);
	return memory;
}

/* The lines of path, without their line feeds, as an array of count. */
static char **read_lines(const char *path, int *count)
{
	char **lines = NULL, *line = NULL;
	size_t room = 0, size = 0;
	ssize_t length;
	FILE *file;
	int used = 0;

	file = fopen(path, "r");
	if (file == NULL)
		err(1, "%s", path);
	while ((length = getline(&line, &size, file)) >= 0) {
		if (length > 0 && line[length - 1] == '\n')
			line[length - 1] = '\0';
		if ((size_t)used == room) {
			room = room ? 2 * room : 1024;
			lines = realloc(lines, room * sizeof *lines);
			if (lines == NULL)
				err(1, "cannot allocate the arguments");
		}
		lines[used] = strdup(line);
		if (lines[used] == NULL)
			err(1, "cannot allocate the arguments");
		used++;
	}
	if (ferror(file))
		err(1, "%s", path);
	fclose(file);
	free(line);
	*count = used;
	return lines;
}

/* One run of command; its seconds and peak memory, or the end of all. */
static int syncing;		/* -s: sync before each run */

static double run(struct command *command, const char *input, long *peak_kib)
{
	posix_spawn_file_actions_t actions;
	struct rusage usage;
	double start, seconds;
	pid_t pid;
	int rc, status;

	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	if (syncing)
		sync();
	start = now();
	rc = posix_spawn(&pid, command->argv[0], &actions, NULL,
	    command->argv, environ);
	if (rc != 0) {
		errno = rc;
		err(1, "%s", command->argv[0]);
	}
	while (wait4(pid, &status, 0, &usage) < 0)
		if (errno != EINTR)
			err(1, "wait4");
	seconds = now() - start;
	posix_spawn_file_actions_destroy(&actions);
	if (WIFSIGNALED(status))
		errx(1, "%s: killed by signal %d", command->argv[0],
		    WTERMSIG(status));
	if (WEXITSTATUS(status) != 0)
		errx(1, "%s: exit status %d", command->argv[0],
		    WEXITSTATUS(status));
	*peak_kib = usage.ru_maxrss;
	return seconds;
}

/*
 * The order of the next round in order[0..count-1]: a Fisher-Yates
 * shuffle by a generator of a fixed seed (xorshift), the same from run
 * to run of this program.
 */
static void shuffle(int *order, int count)
{
	static unsigned long long state = 0x9e3779b97f4a7c15ULL;
	int i, j, t;

	for (i = 0; i < count; i++)
		order[i] = i;
	for (i = count - 1; i > 0; i--) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		j = (int)(state % (unsigned long long)(i + 1));
		t = order[i];
		order[i] = order[j];
		order[j] = t;
	}
}

static int by_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

static int by_long(const void *a, const void *b)
{
	long x = *(const long *)a, y = *(const long *)b;

	return (x > y) - (x < y);
}

static double median(double *values, int count)
{
	qsort(values, count, sizeof *values, by_double);
	return count % 2 ? values[count / 2] :
	    (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char *argv[])
{
	const char *input = "/dev/null", *argfile = NULL;
	struct command *commands;
	char **extra = NULL;
	int runs = 5, warmups = 1, extras = 0, count, c, i, k, first, round,
	    *order;
	long unused;

	while ((c = getopt(argc, argv, "+r:w:sa:i:")) != -1) {
		switch (c) {
		case 'r':
			runs = atoi(optarg);
			break;
		case 'w':
			warmups = atoi(optarg);
			break;
		case 's':
			syncing = 1;
			break;
		case 'a':
			argfile = optarg;
			break;
		case 'i':
			input = optarg;
			break;
		default:
			return 2;
		}
	}
	if (runs < 1 || warmups < 0 || optind >= argc)
		errx(2, "usage: bench_timer [-r RUNS] [-w WARMUPS] [-s] [-a ARGFILE] "
		    "[-i INPUT] -- COMMAND [ARG...] [:: COMMAND [ARG...]]...");
	if (argfile != NULL)
		extra = read_lines(argfile, &extras);

	commands = allocate((size_t)(argc - optind) * sizeof *commands,
	    "the commands");
	count = 0;
	for (i = optind; i < argc; i = first + 1) {
		int words = 0;

		for (first = i; first < argc && strcmp(argv[first], "::") != 0;
		    first++)
			words++;
		if (words == 0)
			errx(2, "an empty command");
		commands[count].argv = allocate((size_t)(words + extras + 1) *
		    sizeof(char *), "the arguments");
		memcpy(commands[count].argv, argv + i, words * sizeof(char *));
		if (extras > 0)
			memcpy(commands[count].argv + words, extra,
			    extras * sizeof(char *));
		commands[count].argv[words + extras] = NULL;
		commands[count].seconds = allocate(runs * sizeof(double),
		    "the times");
		commands[count].peak_kib = allocate(runs * sizeof(long),
		    "the peaks");
		count++;
	}

	for (round = 0; round < warmups; round++)
		for (k = 0; k < count; k++)
			run(&commands[k], input, &unused);
	order = allocate((size_t)count * sizeof *order, "the order");
	for (round = 0; round < runs; round++) {
		shuffle(order, count);
		for (k = 0; k < count; k++) {
			i = order[k];
			commands[i].seconds[round] = run(&commands[i], input,
			    &commands[i].peak_kib[round]);
		}
	}
	free(order);

	for (i = 0; i < count; i++) {
		double *s = commands[i].seconds, middle = median(s, runs);

		qsort(commands[i].peak_kib, runs, sizeof(long), by_long);
		printf("%.6f %.6f %.6f %ld\n", middle, s[0], s[runs - 1],
		    commands[i].peak_kib[runs / 2]);
	}
	if (fflush(stdout) != 0 || ferror(stdout))
		err(1, "stdout");
	return 0;
}
