/*
 * markboard_floor LIST...: what any markboard must at least do, and
 * nothing more, as the yardstick of bench/run.sh.  Like markboard, main
 * creates one thread per list, in order, and joins them in order; each
 * thread reads its list whole, with one read of a buffer larger than any
 * list of 10000 values, and throws the bytes away.  Then main writes as
 * many bytes as markboard's table of that many lists holds, 10000 lines
 * of 5N + 9 bytes, into "out.txt" in writes of 1 MiB.  "out.txt" is
 * opened, and so emptied, before the first thread, as markboard's table
 * is.  No messages, no parsing, no maps.
 *
 * Thread creation is made as cheap as it gets: the stacks are slices of
 * one mapping without guard pages, so that a creation costs the kernel
 * no mapping of its own.
 */
#include <err.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#define TABLE_LINES	10000
#define READ_SIZE	(64 * 1024)	/* more than a list of 10000 values */
#define WRITE_SIZE	(1024 * 1024)

/* A thread's stack holds its read buffer and little else. */
#define THREAD_STACK	(READ_SIZE + 64 * 1024)

static void *read_whole(void *path)
{
	char buffer[READ_SIZE];
	ssize_t got;
	int fd;

	fd = open((const char *)path, O_RDONLY);
	if (fd < 0)
		err(1, "%s", (const char *)path);
	while ((got = read(fd, buffer, sizeof buffer)) > 0)
		continue;
	if (got < 0)
		err(1, "%s", (const char *)path);
	close(fd);
	return NULL;
}

int main(int argc, char *argv[])
{
	struct rlimit open_files;
	pthread_attr_t attr;
	pthread_t *threads;
	size_t table_bytes, done, piece, stack_size;
	char *block, *stacks;
	ssize_t put;
	int lists, i, rc, table;

	if (argc < 3)
		errx(2, "usage: markboard_floor LIST LIST...");
	lists = argc - 1;
	/* Every list may be open at once, as in markboard. */
	if (getrlimit(RLIMIT_NOFILE, &open_files) == 0) {
		open_files.rlim_cur = open_files.rlim_max;
		setrlimit(RLIMIT_NOFILE, &open_files);
	}
	table = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (table < 0)
		err(1, "out.txt");
	threads = (pthread_t *)malloc(lists * sizeof *threads);
	block = (char *)malloc(WRITE_SIZE);
	if (threads == NULL || block == NULL)
		err(1, "cannot allocate");
	memset(block, ' ', WRITE_SIZE);

	stack_size = THREAD_STACK < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN :
	    THREAD_STACK;
	stacks = (char *)mmap(NULL, stack_size * lists, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
	if (stacks == MAP_FAILED)
		err(1, "cannot map the stacks");
	pthread_attr_init(&attr);
	for (i = 0; i < lists; i++) {
		pthread_attr_setstack(&attr, stacks + i * stack_size, stack_size);
		rc = pthread_create(&threads[i], &attr, read_whole, argv[i + 1]);
		if (rc != 0)
			errx(1, "pthread_create: %s", strerror(rc));
	}
	pthread_attr_destroy(&attr);
	for (i = 0; i < lists; i++)
		if ((rc = pthread_join(threads[i], NULL)) != 0)
			errx(1, "pthread_join: %s", strerror(rc));

	table_bytes = (size_t)TABLE_LINES * (5 * (size_t)lists + 9);
	for (done = 0; done < table_bytes; done += (size_t)put) {
		piece = table_bytes - done < WRITE_SIZE ? table_bytes - done :
		    WRITE_SIZE;
		put = write(table, block, piece);
		if (put < 0)
			err(1, "out.txt");
	}
	if (close(table) != 0)
		err(1, "out.txt");
	return 0;
}
