/*
 * threadkinds CASE: one small threaded program per CASE, of the kinds
 * learners write, for the recorder's tests.  Each prints a fixed output
 * (its threads take turns where they print) and ends in a fixed way:
 *
 *	cond      a worker waits on a condition variable until main signals
 *	sleep     a worker sleeps 20 ms
 *	deadlock  two workers take two mutexes in opposite orders: never ends
 *	crash     a worker writes through a null pointer (SIGSEGV)
 *	abort     a worker calls abort()
 *	fpe       a worker divides by zero (SIGFPE)
 *	overflow  main recurses until its stack overflows (SIGSEGV)
 *	exit      a worker calls exit(3) while main waits in a join
 *	pexit     a worker ends with pthread_exit
 *	detach    main detaches a worker, which posts a semaphore at its end
 *	cancel    main cancels a worker stuck in pause(), then joins it
 *	sem       two workers take turns through two semaphores
 *	rwlock    two readers hold a read-write lock at once, then a writer
 *	barrier   three threads meet at a barrier
 *	c11       C11 threads: thrd_create, mtx_*, cnd_*, thrd_join
 *	trylock   a worker's trylock fails while main holds the mutex
 *	timed     a condition wait that times out, a join tried too early
 *	fork      a forked child prints a line of its own and ends
 *	rawfork   the same through the fork system call itself (no atfork
 *	          handler runs): the child makes a thread that prints, and
 *	          ends with exit(7)
 *	clone     the same through the clone system call
 *	clone3    the same through the clone3 system call
 *	vfork     a vforked child ends with _exit(42), another exec's "true",
 *	          a third dies of SIGSEGV
 *	signals   says what it finds of the signals' dispositions and of its
 *	          alternate signal stack, then a handler of its own for
 *	          SIGSEGV ends it with status 5 when a worker crashes
 *	conversion a conversion of its own (%W) that counts its calls, printed
 *	          by printf, then by a worker's __printf_chk (at -O2 with
 *	          _FORTIFY_SOURCE) and vprintf
 *	pieces    every way to standard output: a line printed in two calls
 *	          with a worker's line between them, write, writev, dprintf, a copy made by dup, putchar_unlocked and putc_unlocked
 *	          (inline at -O2), then a child's line on the same descriptor
 *	lost      a line left in stdout's buffer, then (by its second
 *	          argument) _exit(4), _Exit(4), a crash, or an exec of "true"
 *	once      main runs a pthread_once routine, a worker finds it done and
 *	          runs a call_once routine, which main then finds done
 *	spin [N]  two workers add to a count under a spin lock, N times each
 *	          (1000)
 *	busy      two workers each spin until they have had 100 ms of CPU
 *	leave     a worker spins as busy's do, main ends at once (pthread_exit)
 *	alone     one thread says how many threads its process has
 *	deadlines every lock, wait, join and sleep that may give up: each gives
 *	          up once where it can, then succeeds
 *	c11more   mtx_trylock and mtx_timedlock that fail, cnd_timedwait,
 *	          cnd_signal, thrd_exit, thrd_detach
 *	unformatted every unformatted writer, locked and unlocked
 *	recursive a recursive mutex taken twice by main
 *	robust    a robust mutex whose owner ended holding it
 *	execwith NAME  becomes "echo exec'd by NAME" through exec function NAME
 *	fds       the descriptor open() gives while a worker spins (the
 *	          recorder's own descriptors are out of its way)
 *	child     leaves a background child that outlives it ("sleep &")
 *	exec      prints a line, then becomes "echo exec'd"
 *	long      a worker prints a line of 20000 bytes in one call, main one
 *	          in three pieces
 *	forever   prints a line, then sleeps until a signal ends it
 *	interrupt counts the SIGINTs it gets, and 100 ms after the first says
 *	          how many
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <printf.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t other_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static pthread_barrier_t meeting;
static pthread_rwlock_t shelf = PTHREAD_RWLOCK_INITIALIZER;
static sem_t turn[2];
static int ready;

static void *cond_worker(void *unused)
{
	(void)unused;
	pthread_mutex_lock(&lock);
	while (!ready)
		pthread_cond_wait(&changed, &lock);
	printf("worker: woken\n");
	pthread_mutex_unlock(&lock);
	return NULL;
}

static void *sleeper(void *unused)
{
	(void)unused;
	usleep(20000);
	printf("worker: awake\n");
	return NULL;
}

static void *first_then_other(void *unused)
{
	(void)unused;
	pthread_mutex_lock(&lock);
	pthread_barrier_wait(&meeting);
	pthread_mutex_lock(&other_lock);
	return NULL;
}

static void *other_then_first(void *unused)
{
	(void)unused;
	pthread_mutex_lock(&other_lock);
	pthread_barrier_wait(&meeting);
	pthread_mutex_lock(&lock);
	return NULL;
}

static void *crasher(void *unused)
{
	(void)unused;
	printf("worker: about to crash\n");
	fflush(stdout);
	*(volatile int *)unused = 1;
	return NULL;
}

static void *aborter(void *unused)
{
	(void)unused;
	printf("worker: about to abort\n");
	fflush(stdout);
	abort();
}

static volatile int zero, seven = 7;

static void *divider(void *unused)
{
	(void)unused;
	printf("worker: about to divide by zero\n");
	fflush(stdout);
	printf("%d\n", seven / zero);
	return NULL;
}

static void *exiter(void *unused)
{
	(void)unused;
	printf("worker: exit(3)\n");
	exit(3);
}

static void *pthread_exiter(void *unused)
{
	(void)unused;
	printf("worker: pthread_exit\n");
	pthread_exit(NULL);
}

static void *detached(void *unused)
{
	(void)unused;
	printf("worker: detached\n");
	sem_post(&turn[0]);
	return NULL;
}

static void *pauser(void *unused)
{
	(void)unused;
	sem_post(&turn[0]);
	for (;;)
		pause();
	return NULL;
}

static void *turn_taker(void *argument)
{
	int me = *(int *)argument;

	for (int round = 0; round < 2; round++) {
		sem_wait(&turn[me]);
		printf("worker %d: round %d\n", me, round);
		sem_post(&turn[1 - me]);
	}
	return NULL;
}

static void *reader(void *argument)
{
	pthread_rwlock_rdlock(&shelf);
	pthread_barrier_wait(&meeting);	/* both readers hold it now */
	pthread_rwlock_unlock(&shelf);
	(void)argument;
	return NULL;
}

static void *meeter(void *unused)
{
	(void)unused;
	pthread_barrier_wait(&meeting);
	return NULL;
}

static void *trier(void *unused)
{
	(void)unused;
	if (pthread_mutex_trylock(&lock) != 0)
		printf("worker: busy\n");
	else
		pthread_mutex_unlock(&lock);
	return NULL;
}

static mtx_t c11_lock;
static cnd_t c11_changed;
static int c11_ready;

static int c11_worker(void *unused)
{
	(void)unused;
	mtx_lock(&c11_lock);
	while (!c11_ready)
		cnd_wait(&c11_changed, &c11_lock);
	mtx_unlock(&c11_lock);
	printf("c11 worker: woken\n");
	return 5;
}

static volatile int bottom = -1;	/* never reached */
static int *volatile bottom_pointer;	/* null */

static int deeper(int depth)
{
	volatile char frame[1024];

	if (depth == bottom)
		return 0;
	frame[0] = (char)depth;
	return deeper(depth + 1) + frame[0];
}

static void *long_liner(void *unused)
{
	static char line[20002];

	(void)unused;
	memset(line, 'x', 20000);
	line[20000] = '\n';
	fputs(line, stdout);
	return NULL;
}

static volatile sig_atomic_t interrupts;

static void count_interrupt(int signal_number)
{
	(void)signal_number;
	interrupts++;
}

static void *child_worker(void *unused)
{
	(void)unused;
	printf("child worker: mine\n");
	return NULL;
}

/* A child made by a system call: a thread of its own, a line, exit(7). */
static void child_of_system_call(long pid)
{
	pthread_t thread;
	int status;

	if (pid < 0) {
		perror("threadkinds: a child");
		exit(125);
	}
	if (pid == 0) {
		pthread_create(&thread, NULL, child_worker, NULL);
		pthread_join(thread, NULL);
		printf("child: done\n");
		exit(7);
	}
	waitpid((pid_t)pid, &status, 0);
	printf("main: child ended with %d\n", WEXITSTATUS(status));
}

static void report_signals(void)
{
	static const int numbers[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGINT,
	    SIGTERM, SIGPIPE, SIGCHLD, SIGUSR1};
	struct sigaction old;
	stack_t stack;

	for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; i++) {
		sigaction(numbers[i], NULL, &old);
		printf("signal %d: %s, flags %#x, %d in the mask\n", numbers[i],
		    old.sa_handler == SIG_DFL ? "default" :
		    old.sa_handler == SIG_IGN ? "ignored" : "handled",
		    (unsigned)old.sa_flags, sigismember(&old.sa_mask, SIGSEGV) +
		    sigismember(&old.sa_mask, SIGINT));
	}
	if (sigaltstack(NULL, &stack) == 0)
		printf("alternate stack: %s\n", (stack.ss_flags & SS_DISABLE) ? "none" : "set");
}

static void crash_handler(int signal_number)
{
	static const char text[] = "handler: SIGSEGV\n";

	(void)signal_number;
	if (write(STDOUT_FILENO, text, sizeof text - 1) < 0)
		_exit(6);
	_exit(5);
}

static int conversions;

static int print_count(FILE *stream, const struct printf_info *info, const void *const *args)
{
	(void)info;
	(void)args;
	return fprintf(stream, "<%d>", ++conversions);
}

/* %W takes an int, which it leaves aside. */
static int count_arguments(const struct printf_info *info, size_t n, int *types, int *size)
{
	(void)info;
	(void)size;
	if (n > 0)
		types[0] = PA_INT;
	return 1;
}

static void print_through_vprintf(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	vprintf(format, ap);
	va_end(ap);
}

/* Not a literal: the compiler does not know %W. */
static const char *counting_format = "counted %W %W\n";

static void *counting_worker(void *unused)
{
	(void)unused;
	printf(counting_format, 0, 0);
	print_through_vprintf(counting_format, 0, 0);
	return NULL;
}

static void *whole_liner(void *unused)
{
	(void)unused;
	sem_wait(&turn[1]);
	printf("B whole\n");
	sem_post(&turn[0]);
	return NULL;
}

static void every_way_out(void)
{
	pthread_t thread;
	int copy;
	struct iovec vector[2] = {{"writev ", 7}, {"in two\n", 7}};

	sem_init(&turn[0], 0, 0);
	sem_init(&turn[1], 0, 0);
	if (pthread_create(&thread, NULL, whole_liner, NULL) != 0)
		exit(125);
	printf("A-part1 ");
	sem_post(&turn[1]);
	sem_wait(&turn[0]);
	printf("A-part2\n");
	pthread_join(thread, NULL);
	if (write(STDOUT_FILENO, "write\n", 6) != 6 || writev(STDOUT_FILENO, vector, 2) != 14)
		exit(125);
	dprintf(STDOUT_FILENO, "dprintf %d\n", 1);
	copy = dup(STDOUT_FILENO);
	if (copy < 0 || write(copy, "a copy\n", 7) != 7)
		exit(125);
	close(copy);
	for (const char *c = "inline\n"; *c != '\0'; c++)
		putchar_unlocked(*c);
	for (const char *c = "put"; *c != '\0'; c++)
		putc_unlocked(*c, stdout);
	printf(" and printf\n");
	fflush(stdout);
	pid_t child = fork();
	if (child == 0) {
		printf("child: mine\n");
		exit(0);
	}
	waitpid(child, NULL, 0);
}

static pthread_once_t once = PTHREAD_ONCE_INIT;
static once_flag c11_once = ONCE_FLAG_INIT;

static void first_init(void)
{
	printf("once: pthread_once\n");
}

static void second_init(void)
{
	printf("once: call_once\n");
}

static void *once_worker(void *unused)
{
	(void)unused;
	pthread_once(&once, first_init);
	call_once(&c11_once, second_init);
	return NULL;
}

static pthread_spinlock_t spin;
static long spun, spins = 1000;

static void *spinner(void *unused)
{
	(void)unused;
	for (long i = 0; i < spins; i++) {
		pthread_spin_lock(&spin);
		spun++;
		pthread_spin_unlock(&spin);
	}
	return NULL;
}

static void *busy_worker(void *unused)
{
	struct timespec used;

	(void)unused;
	do
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
	while (used.tv_sec == 0 && used.tv_nsec < 100000000);
	return NULL;
}

/* The "Threads:" line of the process's status. */
static void print_thread_count(void)
{
	char line[256];
	FILE *status = fopen("/proc/self/status", "r");

	while (status != NULL && fgets(line, sizeof line, status) != NULL)
		if (strncmp(line, "Threads:", 8) == 0)
			fputs(line, stdout);
	if (status != NULL)
		fclose(status);
}

static void start(pthread_t *thread, void *(*body)(void *), void *argument)
{
	if (pthread_create(thread, NULL, body, argument) != 0) {
		fprintf(stderr, "threadkinds: pthread_create failed\n");
		exit(125);
	}
}

/* A deadline this far from now on the given clock. */
static struct timespec in_ms(clockid_t clock, long ms)
{
	struct timespec deadline;

	clock_gettime(clock, &deadline);
	deadline.tv_nsec += ms * 1000000;
	while (deadline.tv_nsec >= 1000000000) {
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000;
	}
	return deadline;
}

static void *holder(void *unused)
{
	(void)unused;
	pthread_mutex_lock(&other_lock);
	pthread_rwlock_wrlock(&shelf);
	sem_post(&turn[0]);
	sem_wait(&turn[1]);
	pthread_rwlock_unlock(&shelf);
	pthread_mutex_unlock(&other_lock);
	return NULL;
}

static void *napper(void *unused)
{
	struct timespec length = {0, 30000000};

	(void)unused;
	nanosleep(&length, NULL);
	return NULL;
}

/* Every call that may give up: each times out once, then succeeds. */
static void deadlines(void)
{
	pthread_t thread;
	struct timespec deadline, length = {0, 1000000};
	pthread_mutex_t own = PTHREAD_MUTEX_INITIALIZER;
	int rc;

	sem_init(&turn[0], 0, 0);
	sem_init(&turn[1], 0, 0);
	start(&thread, holder, NULL);
	sem_wait(&turn[0]);
	deadline = in_ms(CLOCK_REALTIME, 5);
	printf("timedlock: %d\n", pthread_mutex_timedlock(&other_lock, &deadline));
	deadline = in_ms(CLOCK_MONOTONIC, 5);
	printf("clocklock: %d\n", pthread_mutex_clocklock(&other_lock, CLOCK_MONOTONIC, &deadline));
	printf("tryrdlock: %d\n", pthread_rwlock_tryrdlock(&shelf));
	printf("trywrlock: %d\n", pthread_rwlock_trywrlock(&shelf));
	deadline = in_ms(CLOCK_REALTIME, 5);
	printf("timedrdlock: %d\n", pthread_rwlock_timedrdlock(&shelf, &deadline));
	deadline = in_ms(CLOCK_REALTIME, 5);
	printf("timedwrlock: %d\n", pthread_rwlock_timedwrlock(&shelf, &deadline));
	deadline = in_ms(CLOCK_MONOTONIC, 5);
	printf("clockrdlock: %d\n", pthread_rwlock_clockrdlock(&shelf, CLOCK_MONOTONIC, &deadline));
	sem_post(&turn[1]);
	pthread_join(thread, NULL);
	deadline = in_ms(CLOCK_MONOTONIC, 1000);
	printf("clockwrlock: %d\n", pthread_rwlock_clockwrlock(&shelf, CLOCK_MONOTONIC, &deadline));
	pthread_rwlock_unlock(&shelf);
	deadline = in_ms(CLOCK_MONOTONIC, 1000);
	printf("clocklock again: %d\n", pthread_mutex_clocklock(&own, CLOCK_MONOTONIC, &deadline));
	pthread_mutex_unlock(&own);

	pthread_mutex_lock(&lock);
	deadline = in_ms(CLOCK_REALTIME, 5);
	printf("cond timedwait: %d\n", pthread_cond_timedwait(&changed, &lock, &deadline));
	pthread_mutex_unlock(&lock);
	deadline = in_ms(CLOCK_REALTIME, 5);
	rc = sem_timedwait(&turn[0], &deadline);
	printf("sem timedwait: %d %d\n", rc, errno);
	deadline = in_ms(CLOCK_MONOTONIC, 5);
	rc = sem_clockwait(&turn[0], CLOCK_MONOTONIC, &deadline);
	printf("sem clockwait: %d %d\n", rc, errno);
	rc = sem_trywait(&turn[0]);
	printf("sem trywait: %d %d\n", rc, errno);
	sem_post(&turn[0]);
	printf("sem trywait again: %d\n", sem_trywait(&turn[0]));

	start(&thread, napper, NULL);
	deadline = in_ms(CLOCK_REALTIME, 1);
	printf("timedjoin: %d\n", pthread_timedjoin_np(thread, NULL, &deadline));
	deadline = in_ms(CLOCK_MONOTONIC, 5000);
	printf("clockjoin: %d\n", pthread_clockjoin_np(thread, NULL, CLOCK_MONOTONIC, &deadline));
	printf("nanosleep: %d\n", nanosleep(&length, NULL));
	printf("clock_nanosleep: %d\n", clock_nanosleep(CLOCK_MONOTONIC, 0, &length, NULL));
	printf("sleep: %u\n", sleep(0));
	printf("thrd_sleep: %d\n", thrd_sleep(&length, NULL));
}

static mtx_t c11_timed;
static cnd_t c11_cond;

static int c11_holder(void *unused)
{
	(void)unused;
	mtx_lock(&c11_timed);
	sem_post(&turn[0]);
	sem_wait(&turn[1]);
	mtx_unlock(&c11_timed);
	return 0;
}

static int c11_leaver(void *unused)
{
	(void)unused;
	thrd_exit(9);
}

/* The C11 calls the c11 case leaves out. */
static void more_c11(void)
{
	thrd_t thread;
	struct timespec deadline;
	int result = 0;

	sem_init(&turn[0], 0, 0);
	sem_init(&turn[1], 0, 0);
	mtx_init(&c11_timed, mtx_timed);
	cnd_init(&c11_cond);
	if (thrd_create(&thread, c11_holder, NULL) != thrd_success)
		exit(125);
	sem_wait(&turn[0]);
	printf("mtx_trylock: %d\n", mtx_trylock(&c11_timed) == thrd_busy);
	deadline = in_ms(CLOCK_REALTIME, 5);
	printf("mtx_timedlock: %d\n", mtx_timedlock(&c11_timed, &deadline) == thrd_timedout);
	sem_post(&turn[1]);
	thrd_join(thread, NULL);
	mtx_lock(&c11_timed);
	deadline = in_ms(CLOCK_REALTIME, 5);
	printf("cnd_timedwait: %d\n", cnd_timedwait(&c11_cond, &c11_timed, &deadline) == thrd_timedout);
	cnd_signal(&c11_cond);
	mtx_unlock(&c11_timed);
	if (thrd_create(&thread, c11_leaver, NULL) != thrd_success)
		exit(125);
	thrd_join(thread, &result);
	printf("thrd_exit: %d\n", result);
	if (thrd_create(&thread, c11_leaver, NULL) != thrd_success)
		exit(125);
	printf("thrd_detach: %d\n", thrd_detach(thread) == thrd_success);
}

#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
/*
 * glibc's fortified vprintf calls __vfprintf_chk on stdout: only a
 * direct call reaches __vprintf_chk.
 */
extern int __vprintf_chk(int flag, const char *format, va_list ap);
#define checked_vprintf(format, ap)	__vprintf_chk(__USE_FORTIFY_LEVEL - 1, format, ap)
#else
#define checked_vprintf(format, ap)	vprintf(format, ap)
#endif

static void print_through_checked_vprintf(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	checked_vprintf(format, ap);
	va_end(ap);
}

static void print_through_vdprintf(int fd, const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	vdprintf(fd, format, ap);
	va_end(ap);
}

/* The unformatted writers, locked and unlocked, and the rest of the ways out. */
static void unformatted(void)
{
	putc('a', stdout);
	fputc('b', stdout);
	fputc_unlocked('c', stdout);
	putchar('\n');
	fputs("fputs\n", stdout);
	fputs_unlocked("fputs_unlocked\n", stdout);
	fwrite("fwrite\n", 1, 7, stdout);
	fwrite_unlocked("fwrite_unlocked\n", 1, 16, stdout);
	puts("puts");
	fprintf(stdout, "fprintf %d\n", 2);
	print_through_checked_vprintf("vprintf %d\n", 4);
	fflush_unlocked(stdout);
	print_through_vdprintf(STDOUT_FILENO, "vdprintf %d\n", 3);
	if (dup2(STDOUT_FILENO, 7) != 7 || write(7, "dup2\n", 5) != 5 ||
	    dup3(STDOUT_FILENO, 8, O_CLOEXEC) != 8 || write(8, "dup3\n", 5) != 5)
		exit(125);
	close(7);
	close(8);
	/* the number of a closed copy, reused for another file, is no output */
	int copy = dup(STDOUT_FILENO);
	close(copy);
	int other = open("/dev/null", O_WRONLY);
	if (other != copy || write(other, "not output\n", 11) != 11)
		exit(125);
	close(other);
	pthread_cond_broadcast(&changed);
}

static void *dead_owner(void *unused)
{
	(void)unused;
	pthread_mutex_lock(&lock);
	return NULL;	/* ends holding it */
}

/* A recursive mutex taken twice, and a robust one whose owner died. */
static void mutex_kinds(const char *what)
{
	pthread_mutexattr_t attributes;
	pthread_t thread;

	pthread_mutexattr_init(&attributes);
	if (strcmp(what, "recursive") == 0) {
		pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
		pthread_mutex_init(&lock, &attributes);
		pthread_mutex_lock(&lock);
		pthread_mutex_lock(&lock);
		printf("main: holds it twice\n");
		pthread_mutex_unlock(&lock);
		pthread_mutex_unlock(&lock);
	} else {
		pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
		pthread_mutex_init(&lock, &attributes);
		start(&thread, dead_owner, NULL);
		pthread_join(thread, NULL);
		if (pthread_mutex_lock(&lock) == EOWNERDEAD) {
			printf("main: its owner died\n");
			pthread_mutex_consistent(&lock);
		}
		pthread_mutex_unlock(&lock);
	}
	pthread_mutexattr_destroy(&attributes);
}

/* Runs "echo exec'd by NAME" through the exec function NAME. */
static void exec_with(const char *name)
{
	char *const argv[] = {"echo", "exec'd by", (char *)name, NULL};
	extern char **environ;

	if (strcmp(name, "execl") == 0)
		execl("/bin/echo", "echo", "exec'd by", name, (char *)NULL);
	else if (strcmp(name, "execle") == 0)
		execle("/bin/echo", "echo", "exec'd by", name, (char *)NULL, environ);
	else if (strcmp(name, "execv") == 0)
		execv("/bin/echo", argv);
	else if (strcmp(name, "execvp") == 0)
		execvp("echo", argv);
	else if (strcmp(name, "execvpe") == 0)
		execvpe("echo", argv, environ);
	else if (strcmp(name, "execve") == 0)
		execve("/bin/echo", argv, environ);
	else if (strcmp(name, "fexecve") == 0) {
		int fd = open("/bin/echo", O_RDONLY | O_CLOEXEC);
		if (fd >= 0)
			fexecve(fd, argv, environ);
	}
	fprintf(stderr, "threadkinds: %s: %s\n", name, strerror(errno));
	exit(126);
}

int main(int argc, char **argv)
{
	const char *what = argc > 1 ? argv[1] : "";
	pthread_t threads[3];
	int numbers[2] = {0, 1};

	printf("main: %s\n", what);
	fflush(stdout);
	if (strcmp(what, "cond") == 0) {
		start(&threads[0], cond_worker, NULL);
		usleep(10000);
		pthread_mutex_lock(&lock);
		ready = 1;
		pthread_cond_signal(&changed);
		pthread_mutex_unlock(&lock);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "sleep") == 0) {
		start(&threads[0], sleeper, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "deadlock") == 0) {
		pthread_barrier_init(&meeting, NULL, 2);
		start(&threads[0], first_then_other, NULL);
		start(&threads[1], other_then_first, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "crash") == 0) {
		start(&threads[0], crasher, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "abort") == 0) {
		start(&threads[0], aborter, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "fpe") == 0) {
		start(&threads[0], divider, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "overflow") == 0) {
		return deeper(0);
	} else if (strcmp(what, "exit") == 0) {
		start(&threads[0], exiter, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "pexit") == 0) {
		start(&threads[0], pthread_exiter, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "detach") == 0) {
		sem_init(&turn[0], 0, 0);
		start(&threads[0], detached, NULL);
		pthread_detach(threads[0]);
		sem_wait(&turn[0]);
	} else if (strcmp(what, "cancel") == 0) {
		sem_init(&turn[0], 0, 0);
		start(&threads[0], pauser, NULL);
		sem_wait(&turn[0]);
		pthread_cancel(threads[0]);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "sem") == 0) {
		sem_init(&turn[0], 0, 1);
		sem_init(&turn[1], 0, 0);
		start(&threads[0], turn_taker, &numbers[0]);
		start(&threads[1], turn_taker, &numbers[1]);
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
	} else if (strcmp(what, "rwlock") == 0) {
		pthread_barrier_init(&meeting, NULL, 2);
		start(&threads[0], reader, NULL);
		start(&threads[1], reader, NULL);
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
		pthread_rwlock_wrlock(&shelf);
		pthread_rwlock_unlock(&shelf);
	} else if (strcmp(what, "barrier") == 0) {
		pthread_barrier_init(&meeting, NULL, 3);
		start(&threads[0], meeter, NULL);
		start(&threads[1], meeter, NULL);
		pthread_barrier_wait(&meeting);
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
	} else if (strcmp(what, "c11") == 0) {
		thrd_t thread;
		int result = 0;
		mtx_init(&c11_lock, mtx_plain);
		cnd_init(&c11_changed);
		if (thrd_create(&thread, c11_worker, NULL) != thrd_success)
			return 125;
		mtx_lock(&c11_lock);
		c11_ready = 1;
		cnd_broadcast(&c11_changed);
		mtx_unlock(&c11_lock);
		thrd_join(thread, &result);
		printf("main: joined %d\n", result);
	} else if (strcmp(what, "trylock") == 0) {
		pthread_mutex_lock(&lock);
		start(&threads[0], trier, NULL);
		pthread_join(threads[0], NULL);
		pthread_mutex_unlock(&lock);
	} else if (strcmp(what, "timed") == 0) {
		struct timespec deadline;
		sem_init(&turn[0], 0, 0);
		clock_gettime(CLOCK_MONOTONIC, &deadline);
		deadline.tv_nsec += 10000000;
		if (deadline.tv_nsec >= 1000000000) {
			deadline.tv_sec++;
			deadline.tv_nsec -= 1000000000;
		}
		pthread_mutex_lock(&lock);
		if (pthread_cond_clockwait(&changed, &lock, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT)
			printf("main: timed out\n");
		pthread_mutex_unlock(&lock);
		start(&threads[0], pauser, NULL);
		sem_wait(&turn[0]);
		if (pthread_tryjoin_np(threads[0], NULL) == EBUSY)
			printf("main: still running\n");
		pthread_cancel(threads[0]);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "fork") == 0) {
		pid_t child = fork();
		if (child == 0) {
			printf("child: mine\n");
			fflush(stdout);
			_exit(0);
		}
		waitpid(child, NULL, 0);
	} else if (strcmp(what, "rawfork") == 0) {
		child_of_system_call(syscall(SYS_fork));
	} else if (strcmp(what, "clone") == 0) {
		child_of_system_call(syscall(SYS_clone, SIGCHLD, 0, NULL, NULL, 0));
	} else if (strcmp(what, "clone3") == 0) {
		struct clone_args arguments;
		memset(&arguments, 0, sizeof arguments);
		arguments.exit_signal = SIGCHLD;
		child_of_system_call(syscall(SYS_clone3, &arguments, sizeof arguments));
	} else if (strcmp(what, "vfork") == 0) {
		int status;
		pid_t child = vfork();
		if (child == 0)
			_exit(42);
		waitpid(child, &status, 0);
		printf("main: child ended with %d\n", WEXITSTATUS(status));
		child = vfork();
		if (child == 0) {
			execlp("true", "true", (char *)NULL);
			_exit(127);
		}
		waitpid(child, &status, 0);
		printf("main: child ended with %d\n", WEXITSTATUS(status));
		child = vfork();
		if (child == 0) {
			raise(SIGSEGV);
			_exit(126);
		}
		waitpid(child, &status, 0);
		printf("main: child ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
	} else if (strcmp(what, "signals") == 0) {
		report_signals();
		if (signal(SIGSEGV, crash_handler) != SIG_DFL)
			printf("signal: not the default before\n");
		struct sigaction now;
		sigaction(SIGSEGV, NULL, &now);
		printf("SIGSEGV now: %s\n", now.sa_handler == crash_handler ? "its handler" : "other");
		fflush(stdout);
		start(&threads[0], crasher, NULL);
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "conversion") == 0) {
		register_printf_specifier('W', print_count, count_arguments);
		printf(counting_format, 0, 0);
		start(&threads[0], counting_worker, NULL);
		pthread_join(threads[0], NULL);
		printf("main: %d conversions\n", conversions);
	} else if (strcmp(what, "pieces") == 0) {
		every_way_out();
	} else if (strcmp(what, "lost") == 0) {
		const char *how = argc > 2 ? argv[2] : "";
		printf("main: still in the buffer\n");
		if (strcmp(how, "_exit") == 0)
			_exit(4);
		if (strcmp(how, "_Exit") == 0)
			_Exit(4);
		if (strcmp(how, "crash") == 0)
			*(volatile int *)bottom_pointer = 1;
		if (strcmp(how, "exec") == 0)
			execlp("true", "true", (char *)NULL);
		return 125;
	} else if (strcmp(what, "once") == 0) {
		pthread_once(&once, first_init);
		start(&threads[0], once_worker, NULL);
		pthread_join(threads[0], NULL);
		call_once(&c11_once, second_init);
	} else if (strcmp(what, "spin") == 0) {
		if (argc > 2)
			spins = atol(argv[2]);
		pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);
		if (pthread_spin_trylock(&spin) == 0)
			pthread_spin_unlock(&spin);
		start(&threads[0], spinner, NULL);
		start(&threads[1], spinner, NULL);
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
		printf("main: %ld\n", spun);
	} else if (strcmp(what, "busy") == 0) {
		start(&threads[0], busy_worker, NULL);
		start(&threads[1], busy_worker, NULL);
		pthread_join(threads[0], NULL);
		pthread_join(threads[1], NULL);
	} else if (strcmp(what, "leave") == 0) {
		start(&threads[0], busy_worker, NULL);
		pthread_exit(NULL);
	} else if (strcmp(what, "alone") == 0) {
		print_thread_count();
	} else if (strcmp(what, "deadlines") == 0) {
		deadlines();
	} else if (strcmp(what, "c11more") == 0) {
		more_c11();
	} else if (strcmp(what, "unformatted") == 0) {
		unformatted();
	} else if (strcmp(what, "recursive") == 0 || strcmp(what, "robust") == 0) {
		mutex_kinds(what);
	} else if (strcmp(what, "execwith") == 0) {
		exec_with(argc > 2 ? argv[2] : "");
	} else if (strcmp(what, "fds") == 0) {
		struct timespec length = {0, 20000000};
		start(&threads[0], busy_worker, NULL);
		nanosleep(&length, NULL);
		printf("main: open gives %d\n", open("/dev/null", O_RDONLY));
		pthread_join(threads[0], NULL);
	} else if (strcmp(what, "child") == 0) {
		/* The child notes what it inherited, after its parent is gone. */
		if (system("(sleep 0.3; env >child.env; ls -l /proc/self/fd/ >child.fds) &") != 0)
			return 125;
	} else if (strcmp(what, "exec") == 0) {
		execlp("echo", "echo", "exec'd", (char *)NULL);
		return 126;
	} else if (strcmp(what, "long") == 0) {
		start(&threads[0], long_liner, NULL);
		pthread_join(threads[0], NULL);
		printf("main: ");
		putchar('i');
		printf("n %d pieces\n", 3);
	} else if (strcmp(what, "interrupt") == 0) {
		signal(SIGINT, count_interrupt);
		printf("main: waiting\n");
		fflush(stdout);
		while (interrupts == 0)
			pause();
		usleep(100000);
		printf("main: %d interrupt%s\n", (int)interrupts, interrupts == 1 ? "" : "s");
	} else if (strcmp(what, "forever") == 0) {
		for (;;)
			pause();
	} else {
		fprintf(stderr, "threadkinds: %s: no such case\n", what);
		return 125;
	}
	printf("main: done\n");
	return 0;
}
