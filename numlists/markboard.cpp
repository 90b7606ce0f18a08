/*
 * markboard: reads two or more number lists, one thread per list, marks
 * in a map of its own which of the values 0 to 9999 each list holds, and
 * writes the table of all values, one column per list, to "./out.txt".
 * Every creation, every worker's start and end and every join is
 * announced on standard output.
 */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "endthread.h"
#include "listread.h"
#include "outcheck.h"
#include "table.h"

#define TABLE_PATH	"./out.txt"

/*
 * A worker needs only a few pages of stack: a chunk of its list (one
 * page), printf of one line, strerror of a failed read.  The sanitizers'
 * runtimes run on the same stack and want far more.
 */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WORKER_STACK	(1024 * 1024)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WORKER_STACK	(1024 * 1024)
#endif
#endif
#ifndef WORKER_STACK
#define WORKER_STACK	(64 * 1024)
#endif

/* Descriptors besides the lists: 0-2, the table, and the C library's own. */
#define SPARE_DESCRIPTORS	16

/* What one worker is handed: its record in arg. */
struct list_args {
	int thread_no;
	char *filename;
	char *marks;
	int failed;		/* set by the worker if its list failed it */
};

static struct list_args *arg;

/* The thread body: one list into one map.  It sorts nothing. */
static void *sort(void *param)
{
	struct list_args *args = (struct list_args *)param;
	struct list_reading seen;
	FILE *list;

	printf("Gestisco il file: %s\n", args->filename);
	list = open_list(args->filename);
	if (list == NULL) {
		fprintf(stderr, "markboard: %s: %s\n", args->filename,
		    strerror(errno));
		args->failed = 1;
	} else {
		memset(args->marks, ' ', MAP_SLOTS);
		read_list(list, args->marks, &seen);
		if (seen.error != 0) {
			fprintf(stderr, "markboard: %s: %s\n", args->filename,
			    strerror(seen.error));
			args->failed = 1;
		}
		if (seen.outside > 0)
			fprintf(stderr,
			    "markboard: %s: %ld values outside 0-9999 ignored\n",
			    args->filename, seen.outside);
		if (seen.more_left)
			fprintf(stderr, "markboard: %s: only the first %d reads "
			    "were used\n", args->filename, LIST_READS);
		/* Read only: closing can lose nothing, and frees the descriptor. */
		fclose(list);
	}
	printf("Thread %d: ho terminato\n", args->thread_no);
	pthread_exit(NULL);
}

/*
 * A list must be readable and not a folder, and must not be the table
 * itself, which is emptied before any list is read.  Returns 0 if so.
 */
static int check_list(const char *path, const struct stat *table,
    int table_exists)
{
	struct stat list_stat;
	FILE *list;
	int err = 0;

	list = fopen(path, "r");
	if (list == NULL) {
		fprintf(stderr, "markboard: %s: %s\n", path, strerror(errno));
		return -1;
	}
	if (fstat(fileno(list), &list_stat) != 0)
		err = errno;
	else if (S_ISDIR(list_stat.st_mode))
		err = EISDIR;
	fclose(list);
	if (err != 0) {
		fprintf(stderr, "markboard: %s: %s\n", path, strerror(err));
		return -1;
	}
	if (table_exists && list_stat.st_dev == table->st_dev &&
	    list_stat.st_ino == table->st_ino) {
		fprintf(stderr, "markboard: %s: is the table %s itself\n", path,
		    TABLE_PATH);
		return -1;
	}
	return 0;
}

/*
 * Every worker may hold its list open at the same time as all the
 * others, so the lists need a descriptor each: raise the soft limit on
 * open files toward the hard one when they do.  Where even the hard
 * limit is too low, the run still goes ahead (most workers have closed
 * their lists before the last ones open theirs), and a worker that finds
 * no descriptor says so and fails the run.
 */
static void make_room_for_lists(int files)
{
	struct rlimit open_files;
	rlim_t needed = (rlim_t)files + SPARE_DESCRIPTORS;

	if (getrlimit(RLIMIT_NOFILE, &open_files) != 0 ||
	    open_files.rlim_cur == RLIM_INFINITY ||
	    open_files.rlim_cur >= needed)
		return;
	if (open_files.rlim_max != RLIM_INFINITY &&
	    open_files.rlim_max < needed)
		needed = open_files.rlim_max;
	open_files.rlim_cur = needed;
	setrlimit(RLIMIT_NOFILE, &open_files);
}

static void *allocate(size_t bytes)
{
	void *memory = malloc(bytes);

	if (memory == NULL) {
		fprintf(stderr, "markboard: %s\n", strerror(ENOMEM));
		exit(-1);
	}
	return memory;
}

int main(int argc, char *argv[])
{
	struct stat table_stat;
	pthread_attr_t attr;
	pthread_t *threads;
	char **maps, *block;
	size_t stack_size;
	FILE *table;
	void *status;
	int files, i, rc, table_exists, bad, err;

	watch_stdout("markboard");
	if (argc <= 2) {
		printf("Inserire almento 2 file come parametri.\n");
		exit(-1);
	}
	files = argc - 1;
	make_room_for_lists(files);

	/* Nothing is opened for writing until every list has passed. */
	table_exists = stat(TABLE_PATH, &table_stat) == 0;
	bad = 0;
	for (i = 0; i < files; i++)
		if (check_list(argv[i + 1], &table_stat, table_exists) != 0)
			bad = 1;
	if (bad)
		exit(-1);

	table = fopen(TABLE_PATH, "w");
	if (table == NULL) {
		fprintf(stderr, "markboard: %s: %s\n", TABLE_PATH,
		    strerror(errno));
		exit(-1);
	}

	threads = (pthread_t *)allocate(files * sizeof *threads);
	maps = (char **)allocate(files * sizeof *maps);
	for (i = 0; i < files; i++)
		maps[i] = (char *)allocate(MAP_SLOTS);
	arg = (struct list_args *)allocate(files * sizeof *arg);
	block = (char *)allocate(table_block_size(files));

	stack_size = WORKER_STACK;
	if (stack_size < (size_t)PTHREAD_STACK_MIN)
		stack_size = PTHREAD_STACK_MIN;
	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	pthread_attr_setstacksize(&attr, stack_size);
	/*
	 * A stack with a guard page below it is two mappings, and the kernel
	 * allows some 65530 in all: about 32000 lists, far fewer than a
	 * command line holds.  Without the guard, stacks made one after the
	 * other join into one mapping.  A worker uses a few KiB of its stack
	 * (no recursion, no array beyond one page for a chunk of its list),
	 * so it never comes near the next one.
	 */
	pthread_attr_setguardsize(&attr, 0);

	for (i = 0; i < files; i++) {
		arg[i].thread_no = i;
		arg[i].filename = argv[i + 1];
		arg[i].marks = maps[i];
		arg[i].failed = 0;
		printf("Creazione del thread n\xb0 %d\n", i);
		rc = pthread_create(&threads[i], &attr, sort, &arg[i]);
		if (rc != 0) {
			printf("ERRORE; codice di errore della pthread_create(): %d\n",
			    rc);
			exit(-1);
		}
	}

	pthread_attr_destroy(&attr);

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

	err = write_table(table, maps, files, block);
	free(block);
	if (fclose(table) != 0 && err == 0)
		err = errno;
	if (err != 0) {
		fprintf(stderr, "markboard: %s: %s\n", TABLE_PATH, strerror(err));
		exit(-1);
	}
	/* The maps stay reachable through arg until the process ends. */
	free(maps);
	end_main_thread();
}
