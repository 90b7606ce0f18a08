/*
 * markboard: reads two or more number lists, one thread per list, marks
 * in a map of its own which of the values 0 to 9999 each list holds, and
 * writes the table of all values, one column per list, to "./out.txt".
 * Every creation, every worker's start and end and every join is
 * announced on standard output.
 */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "listfast.h"
#include "listread.h"
#include "outcheck.h"
#include "table.h"
#include "workers.h"

#define TABLE_PATH	"./out.txt"

/* Where a file lies: the same pair, the same file, however it is named. */
struct file_id {
	dev_t dev;
	ino_t ino;
};

/* A list as its check left it. */
struct checked_list {
	int fd;			/* open to read, or -1: its worker opens it */
	struct file_id id;
};

/* What one worker is handed: its record in arg. */
struct list_args {
	int thread_no;
	char *filename;
	char *marks;
	struct checked_list list;
	int failed;		/* set by the worker if its list failed it */
};

static struct list_args *arg;

static int same_file(const struct stat *file, const struct file_id *id)
{
	return file->st_dev == id->dev && file->st_ino == id->ino;
}

/* Whether standard error is that file. */
static int is_standard_error(const struct stat *file)
{
	struct stat stream_stat;
	struct file_id id;

	id.dev = file->st_dev;
	id.ino = file->st_ino;
	return fstat(STDERR_FILENO, &stream_stat) == 0 && same_file(&stream_stat, &id);
}

/*
 * The descriptor of a list that its check could not keep open: opened
 * again by its worker, when a descriptor is free, and only if it is
 * still the file that was checked.  -1, with a warning, if not.
 */
static int open_again(struct list_args *args)
{
	struct stat list_stat;
	int fd;

	take_descriptor();
	fd = open(args->filename, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		flockfile(stderr);
		warn("%s", args->filename);
		funlockfile(stderr);
		give_descriptor();
		return -1;
	}
	if (fstat(fd, &list_stat) != 0 || !same_file(&list_stat, &args->list.id)) {
		flockfile(stderr);
		warnx("%s: is no longer the list that was checked",
		    args->filename);
		funlockfile(stderr);
		close(fd);
		give_descriptor();
		return -1;
	}
	return fd;
}

/* The thread body: one list into one map.  It sorts nothing. */
static void *sort(void *param)
{
	struct list_args *args = (struct list_args *)param;
	struct list_reading seen;
	int list;

	printf("Gestisco il file: %s\n", args->filename);
	/*
	 * warn and warnx write the name, the text and the reason one piece
	 * at a time: the lock on standard error keeps each line whole while
	 * other workers warn too.
	 */
	list = args->list.fd >= 0 ? args->list.fd : open_again(args);
	if (list < 0) {
		args->failed = 1;
	} else {
		memset(args->marks, ' ', MAP_SLOTS);
		read_list_fast(list, args->marks, &seen);
		flockfile(stderr);
		if (seen.error != 0) {
			errno = seen.error;
			warn("%s", args->filename);
			args->failed = 1;
		}
		if (seen.outside > 0)
			warnx("%s: %ld values outside 0-9999 ignored",
			    args->filename, seen.outside);
		if (seen.more_left)
			warnx("%s: only the first %d reads were used",
			    args->filename, LIST_READS);
		funlockfile(stderr);
		/* Read only: closing can lose nothing, and frees the descriptor. */
		close(list);
		give_descriptor();
	}
	printf("Thread %d: ho terminato\n", args->thread_no);
	pthread_exit(NULL);
}

/* Says why path cannot be a list, and closes fd if open.  Returns -1. */
static int refuse_list(const char *path, int fd, int error)
{
	errno = error;
	warn("%s", path);
	if (fd >= 0)
		close(fd);
	return -1;
}

/*
 * A list must be readable and not a folder.  Returns 0 if so, with the
 * list in *list: where it lies, and, if keep, the descriptor that its
 * worker will read, opened without waiting for a named pipe's writer.
 * Of a list that is not kept, a pipe or a device is only asked about:
 * closing a pipe unread would cost its writer its data.
 */
static int check_list(const char *path, struct checked_list *list, int keep)
{
	struct stat list_stat;
	int fd = -1, flags;

	if (!keep && stat(path, &list_stat) != 0)
		return refuse_list(path, -1, errno);
	if (keep || S_ISREG(list_stat.st_mode)) {
		fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0)
			return refuse_list(path, -1, errno);
		if (fstat(fd, &list_stat) != 0)
			return refuse_list(path, fd, errno);
	} else if (S_ISSOCK(list_stat.st_mode)) {
		return refuse_list(path, -1, ENXIO);	/* what opening says */
	} else if (!S_ISDIR(list_stat.st_mode) && access(path, R_OK) != 0) {
		return refuse_list(path, -1, errno);
	}
	if (S_ISDIR(list_stat.st_mode))
		return refuse_list(path, fd, EISDIR);
	if (!keep && fd >= 0) {
		close(fd);
		fd = -1;
	}
	/* A plain file reads the same either way. */
	if (fd >= 0 && !S_ISREG(list_stat.st_mode) &&
	    (flags = fcntl(fd, F_GETFL)) != -1)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	list->fd = fd;
	list->id.dev = list_stat.st_dev;
	list->id.ino = list_stat.st_ino;
	return 0;
}

/*
 * Whether the table, as opened, is one of the lists or standard output
 * or standard error: emptied and rewritten, it would lose that list, or
 * mix the messages into its lines.  Says so, but not on a standard error
 * that is the table, where any word would land in it.  Only a file has
 * lines to lose: a device, say /dev/null, may be all of them at once.
 */
static int table_is_taken(FILE *table, char *const *paths,
    const struct checked_list *lists, int files)
{
	struct stat table_stat, stream_stat;
	struct file_id table_id;
	int i, taken = 0;

	if (fstat(fileno(table), &table_stat) != 0 ||
	    !S_ISREG(table_stat.st_mode))
		return 0;
	table_id.dev = table_stat.st_dev;
	table_id.ino = table_stat.st_ino;
	if (is_standard_error(&table_stat))
		return 1;
	for (i = 0; i < files; i++)
		if (same_file(&table_stat, &lists[i].id)) {
			warnx("%s: is the table %s itself", paths[i], TABLE_PATH);
			taken = 1;
		}
	if (fstat(STDOUT_FILENO, &stream_stat) == 0 &&
	    same_file(&stream_stat, &table_id)) {
		warnx("standard output: is the table %s itself", TABLE_PATH);
		taken = 1;
	}
	return taken;
}

int main(int argc, char *argv[])
{
	struct stat table_stat;
	struct checked_list *lists;
	pthread_attr_t attr;
	pthread_t *threads;
	char **maps, *map_block, *block;
	FILE *table;
	void *status;
	int files, descriptors, kept, i, rc, bad, error;

	/*
	 * Line-buffered, standard error takes each warning in one write, as
	 * a line of standard output is: on a terminal that both share, no
	 * line breaks into another.
	 */
	setvbuf(stderr, NULL, _IOLBF, 0);
	watch_stdout("markboard");
	if (argc <= 2) {
		printf("Inserire almento 2 file come parametri.\n");
		exit(-1);
	}
	files = argc - 1;
	make_room_for_lists(files);
	descriptors = descriptors_for_lists();
	if (descriptors < 1)
		errx(-1, "the limit on open files leaves none for the lists");
	kept = lists_kept_open(descriptors, files);
	share_descriptors(descriptors - kept, files - kept);

	/*
	 * A standard error that is the table would take the warnings below
	 * into it: refused at once, without a word.
	 */
	if (stat(TABLE_PATH, &table_stat) == 0 && S_ISREG(table_stat.st_mode) &&
	    is_standard_error(&table_stat))
		exit(-1);

	/* Nothing is opened for writing until every list has passed. */
	lists = (struct checked_list *)must_allocate(files * sizeof *lists,
	    "the lists' places", -1);
	bad = 0;
	for (i = 0; i < files; i++)
		if (check_list(argv[i + 1], &lists[i], i < kept) != 0)
			bad = 1;
	if (bad)
		exit(-1);

	/*
	 * Opened, the table is compared with the lists and the standard
	 * streams as it now is, whatever its name came to point to since
	 * the checks; only then is it emptied, here: emptied while the
	 * workers run, a large old table gains a run nothing.
	 */
	table = open_table(TABLE_PATH);
	if (table == NULL)
		err(-1, "%s", TABLE_PATH);
	if (table_is_taken(table, argv + 1, lists, files))
		exit(-1);
	if (empty_table(table) != 0)
		err(-1, "%s", TABLE_PATH);

	threads = (pthread_t *)must_allocate(files * sizeof *threads,
	    "the thread handles", -1);
	maps = (char **)must_allocate(files * sizeof *maps,
	    "the map pointers", -1);
	/* The maps one after another, map 0 first, in one block. */
	map_block = (char *)must_allocate((size_t)files * MAP_SLOTS,
	    "the lists' maps", -1);
	hold_in_large_pages(map_block, (size_t)files * MAP_SLOTS);
	for (i = 0; i < files; i++)
		maps[i] = map_block + (size_t)i * MAP_SLOTS;
	arg = (struct list_args *)must_allocate(files * sizeof *arg,
	    "the thread records", -1);
	block = (char *)must_allocate(table_block_size(files),
	    "the table buffer", -1);

	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	set_worker_stacks(&attr, files);

	for (i = 0; i < files; i++) {
		arg[i].thread_no = i;
		arg[i].filename = argv[i + 1];
		arg[i].marks = maps[i];
		arg[i].list = lists[i];
		arg[i].failed = 0;
		printf("Creazione del thread n\xb0 %d\n", i);
		place_worker_stack(&attr, i);
		rc = pthread_create(&threads[i], &attr, sort, &arg[i]);
		if (rc != 0) {
			printf("ERRORE; codice di errore della pthread_create(): %d\n",
			    rc);
			exit(-1);
		}
	}

	pthread_attr_destroy(&attr);
	free(lists);

	for (i = 0; i < files; i++) {
		rc = pthread_join(threads[i], &status);
		if (rc != 0) {
			printf("ERROR return code from pthread_join() is %d\n",
			    rc);
			exit(-1);
		}
		printf("Join completato con il thread %d, status = %d\n", i,
		    (int)(intptr_t)status);
	}
	free(threads);

	/* A list that failed its worker would leave a column of garbage. */
	for (i = 0; i < files; i++)
		if (arg[i].failed)
			exit(-1);

	error = write_table(table, maps, files, block);
	free(block);
	if (fclose(table) != 0 && error == 0)
		error = errno;
	if (error != 0) {
		errno = error;
		err(-1, "%s", TABLE_PATH);
	}
	/* The maps stay reachable through arg until the process ends. */
	free(maps);
	pthread_exit(NULL);
}
