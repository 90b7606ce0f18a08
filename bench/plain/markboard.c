/*
 * markboard's work in plain C, the lesson's steps done as fast as they
 * go: main creates one worker per list, in order, and joins them in
 * order; each worker announces its list, opens it, blanks its map, makes
 * the 10000 reads of the reading rule (a piece is the characters up to
 * and including the next line feed, five at most, converted as atoi
 * does) and announces its end; then main writes the table, built by
 * hand a block of 64 lines and 64 maps at a time.  The reads are taken
 * from a buffer of the worker's stack filled by read(2), not by fgets,
 * a value with no slot is skipped and a list is closed once read.
 * Checks only what the lesson checks.
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAP_SLOTS	10000
#define LIST_READS	10000
#define READ_SIZE	4096
#define WORKER_STACK	(64 * 1024)
#define BLOCK_LINES	64
#define MAP_GROUP	64

struct list_args {
	int thread_no;
	char *filename;
	char *marks;
};

static struct list_args *arg;

/* atoi of the length bytes of a piece. */
static long piece_value(const char *piece, int length)
{
	long value = 0;
	int i = 0, negative = 0;

	while (i < length && (piece[i] == ' ' || (piece[i] >= '\t' &&
	    piece[i] <= '\r')))
		i++;
	if (i < length && (piece[i] == '+' || piece[i] == '-'))
		negative = piece[i++] == '-';
	for (; i < length && piece[i] >= '0' && piece[i] <= '9'; i++)
		value = value * 10 + (piece[i] - '0');
	return negative ? -value : value;
}

static void *sort(void *param)
{
	struct list_args *args = param;
	char buffer[READ_SIZE + 8], *p;
	long value;
	int fd, reads, have, length, digits;
	ssize_t got;

	printf("Gestisco il file: %s\n", args->filename);
	fd = open(args->filename, O_RDONLY);
	memset(args->marks, ' ', MAP_SLOTS);
	have = 0;
	p = buffer;
	for (reads = 0; reads < LIST_READS; reads++) {
		/* A piece is never cut by the end of the buffer. */
		if (have < 5) {
			memmove(buffer, p, have);
			p = buffer;
			while (have < 5 && (got = read(fd, buffer + have,
			    READ_SIZE - have)) > 0)
				have += (int)got;
			if (have == 0)
				break;	/* past the end: nothing changes */
		}
		/* Digits and a line feed: the usual line, one piece. */
		value = 0;
		for (digits = 0; digits < 4 && digits < have &&
		    p[digits] >= '0' && p[digits] <= '9'; digits++)
			value = value * 10 + (p[digits] - '0');
		if (digits > 0 && digits < have && p[digits] == '\n') {
			args->marks[value] = 'X';
			p += digits + 1;
			have -= digits + 1;
			continue;
		}
		for (length = 0; length < 5 && length < have; )
			if (p[length++] == '\n')
				break;
		value = piece_value(p, length);
		if (value >= 0 && value < MAP_SLOTS)
			args->marks[value] = 'X';
		p += length;
		have -= length;
	}
	/* Closed, unlike the lesson's: thousands of lists need not stay open. */
	close(fd);
	printf("Thread %d: ho terminato\n", args->thread_no);
	pthread_exit(NULL);
}

int main(int argc, char *argv[])
{
	pthread_attr_t attr;
	pthread_t *threads;
	char **maps, *block, *line;
	FILE *table;
	void *status;
	size_t line_size;
	int files, i, j, rc, v, first, last, digit, group, group_end;

	if (argc <= 2) {
		printf("Inserire almento 2 file come parametri.\n");
		exit(-1);
	}
	files = argc - 1;
	table = fopen("./out.txt", "w");
	threads = malloc(files * sizeof *threads);
	maps = malloc(files * sizeof *maps);
	for (i = 0; i < files; i++)
		maps[i] = malloc(MAP_SLOTS);
	arg = malloc(files * sizeof *arg);

	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	pthread_attr_setstacksize(&attr, WORKER_STACK);
	for (i = 0; i < files; i++) {
		arg[i].thread_no = i;
		arg[i].filename = argv[i + 1];
		arg[i].marks = maps[i];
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
			printf("ERROR return code from pthread_join() is %d\n", rc);
			exit(-1);
		}
		printf("Join completato con il thread %d, status = %d\n", i,
		    (int)(intptr_t)status);
	}

	/* Blanks and line feeds laid out once; values and marks filled in. */
	line_size = 8 + (size_t)files * 5 + 1;
	block = malloc(BLOCK_LINES * line_size);
	memset(block, ' ', BLOCK_LINES * line_size);
	for (i = 0; i < BLOCK_LINES; i++)
		block[i * line_size + line_size - 1] = '\n';
	for (first = 0; first < MAP_SLOTS; first = last) {
		last = first + BLOCK_LINES < MAP_SLOTS ? first + BLOCK_LINES :
		    MAP_SLOTS;
		for (v = first; v < last; v++) {
			line = block + (size_t)(v - first) * line_size;
			for (i = 4, digit = v; i >= 0; i--, digit /= 10)
				line[i] = (i == 4 || digit != 0) ?
				    '0' + digit % 10 : ' ';
			line[5] = ':';
		}
		/* MAP_GROUP maps at a time, so that their bytes stay cached. */
		for (group = 0; group < files; group = group_end) {
			group_end = group + MAP_GROUP < files ?
			    group + MAP_GROUP : files;
			for (v = first; v < last; v++) {
				line = block + (size_t)(v - first) * line_size + 8;
				for (j = group; j < group_end; j++)
					line[5 * j] = maps[j][v];
			}
		}
		fwrite(block, line_size, last - first, table);
	}
	pthread_exit(NULL);
}
