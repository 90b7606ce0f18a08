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

/* A list as its worker found it. */
struct checked_list {
	int fd;			/* open to read, or -1 */
	struct file_id id;	/* where it lies, once it is open */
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
 * Says why path cannot be a list, and closes fd if open.  Returns -1.
 * warn writes the name, the text and the reason one piece at a time:
 * the lock on standard error keeps the line whole while other workers
 * warn too.
 */
static int refuse_list(const char *path, int fd, int error)
{
	flockfile(stderr);
	errno = error;
	warn("%s", path);
	funlockfile(stderr);
	if (fd >= 0)
		close(fd);
	return -1;
}

/*
 * Open path to be read as a list: a readable file that is not a folder.
 * Returns 0 if so, with the descriptor and where the list lies in *list.
 * A named pipe is opened without waiting for its writer; its reading
 * waits for the writer.
 */
static int open_list(const char *path, struct checked_list *list)
{
	struct stat list_stat;
	int fd, flags;

	fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return refuse_list(path, -1, errno);
	if (fstat(fd, &list_stat) != 0)
		return refuse_list(path, fd, errno);
	if (S_ISDIR(list_stat.st_mode))
		return refuse_list(path, fd, EISDIR);
	/* A plain file reads the same either way. */
	if (!S_ISREG(list_stat.st_mode) && (flags = fcntl(fd, F_GETFL)) != -1)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	list->fd = fd;
	list->id.dev = list_stat.st_dev;
	list->id.ino = list_stat.st_ino;
	return 0;
}

/*
 * The thread body: one list into one map.  It sorts nothing.  Opening
 * the list is its check: a list that fails it, or its reading, fails
 * the run, and the table is not touched.
 */
static void *sort(void *param)
{
	struct list_args *args = (struct list_args *)param;
	struct list_reading seen;

	printf("Gestisco il file: %s\n", args->filename);
	take_descriptor();
	if (open_list(args->filename, &args->list) != 0) {
		args->failed = 1;
	} else {
		memset(args->marks, ' ', MAP_SLOTS);
		read_list_fast(args->list.fd, args->marks, &seen);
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
		close(args->list.fd);
	}
	give_descriptor();
	printf("Thread %d: ho terminato\n", args->thread_no);
	pthread_exit(NULL);
}

/*
 * Whether the table, as opened, is standard output or standard error:
 * written, it would mix the messages into its lines.  Says so, but not
 * on a standard error that is the table, where any word would land in
 * it.  Only a file has lines to lose: a device, say /dev/null, may be
 * all of them at once.
 */
static int table_is_a_stream(const struct stat *table_stat)
{
	struct stat stream_stat;
	struct file_id table_id;

	if (!S_ISREG(table_stat->st_mode))
		return 0;
	if (is_standard_error(table_stat))
		return 1;
	table_id.dev = table_stat->st_dev;
	table_id.ino = table_stat->st_ino;
	if (fstat(STDOUT_FILENO, &stream_stat) == 0 &&
	    same_file(&stream_stat, &table_id)) {
		warnx("standard output: is the table %s itself", TABLE_PATH);
		return 1;
	}
	return 0;
}

/*
 * Whether the table, as opened, is one of the lists: emptied and
 * rewritten, it would lose that list.  Each list is where its worker
 * found it, or, with no worker's word (lists NULL), where its path
 * leads now.  Says so only when told to.
 */
static int table_is_a_list(const struct stat *table_stat, char *const *paths,
    const struct list_args *lists, int files, int say)
{
	struct stat list_stat;
	struct file_id id;
	int i, taken = 0;

	if (!S_ISREG(table_stat->st_mode))
		return 0;
	for (i = 0; i < files; i++) {
		if (lists != NULL) {
			id = lists[i].list.id;
		} else if (stat(paths[i], &list_stat) == 0) {
			id.dev = list_stat.st_dev;
			id.ino = list_stat.st_ino;
		} else {
			continue;
		}
		if (same_file(table_stat, &id)) {
			if (say)
				warnx("%s: is the table %s itself", paths[i],
				    TABLE_PATH);
			taken = 1;
		}
	}
	return taken;
}

/*
 * A thread call failed: the run ends with the table empty, as the
 * lesson's program leaves it, unless the table is one of the lists.
 */
static void fail_run(FILE *table, const struct stat *table_stat,
    char *const *paths, int files)
{
	if (!table_is_a_list(table_stat, paths, NULL, files, 0))
		empty_table(table);
	exit(-1);
}

int main(int argc, char *argv[])
{
	struct stat table_stat;
	pthread_attr_t attr;
	pthread_t *threads;
	char **maps, *map_block, *block;
	FILE *table;
	void *status;
	int files, descriptors, i, rc, error;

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
	share_descriptors(descriptors, files);

	/*
	 * The table is opened now, and emptied only once every list has
	 * been read: a list that fails costs no old table.  Opened, it is
	 * compared with the standard streams as it now is, whatever its
	 * name points to; with the lists, once their workers have found
	 * them.
	 */
	table = open_table(TABLE_PATH);
	if (table == NULL)
		err(-1, "%s", TABLE_PATH);
	if (fstat(fileno(table), &table_stat) != 0)
		err(-1, "%s", TABLE_PATH);
	if (table_is_a_stream(&table_stat))
		exit(-1);

	threads = (pthread_t *)must_allocate(files * sizeof *threads,
	    "the thread handles", -1);
	maps = (char **)must_allocate(files * sizeof *maps,
	    "the map pointers", -1);
	/*
	 * The maps one after another, map 0 first, in one block: main
	 * touches no page of them, each worker blanks its own.
	 */
	map_block = (char *)must_allocate((size_t)files * MAP_SLOTS,
	    "the lists' maps", -1);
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
		arg[i].list.fd = -1;
		arg[i].failed = 0;
		printf("Creazione del thread n\xb0 %d\n", i);
		place_worker_stack(&attr, i);
		rc = pthread_create(&threads[i], &attr, sort, &arg[i]);
		if (rc != 0) {
			printf("ERRORE; codice di errore della pthread_create(): %d\n",
			    rc);
			fail_run(table, &table_stat, argv + 1, files);
		}
	}

	pthread_attr_destroy(&attr);

	for (i = 0; i < files; i++) {
		rc = pthread_join(threads[i], &status);
		if (rc != 0) {
			printf("ERROR return code from pthread_join() is %d\n",
			    rc);
			fail_run(table, &table_stat, argv + 1, files);
		}
		printf("Join completato con il thread %d, status = %d\n", i,
		    (int)(intptr_t)status);
	}
	free(threads);

	/* A list that failed its worker would leave a column of garbage. */
	for (i = 0; i < files; i++)
		if (arg[i].failed)
			exit(-1);
	if (table_is_a_list(&table_stat, argv + 1, arg, files, 1))
		exit(-1);

	if (empty_table(table) != 0)
		err(-1, "%s", TABLE_PATH);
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
