/*
 * markboard: reads two or more number lists, one thread per list, marks
 * in a map of its own which of the values 0 to 9999 each list holds, and
 * writes the table of all values, one column per list, to "./out.txt".
 * Every creation, every worker's start and end and every join is
 * announced on standard output.
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "endthread.h"
#include "listread.h"
#include "outcheck.h"
#include "table.h"
#include "workers.h"

#define TABLE_PATH	"./out.txt"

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

	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	set_worker_stack(&attr);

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
