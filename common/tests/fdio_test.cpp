/*
 * safe_read and full_write: a read that a signal interrupts is made
 * again, a write into a pipe too small for it goes on until every byte
 * is out, and a failure is said as -1 with errno.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fdio.h"

namespace {

void on_alarm(int) {}

/* A handler without SA_RESTART: a blocked read or write fails with EINTR. */
void interrupt_every_millisecond(bool on)
{
	struct sigaction action = {};
	struct itimerval timer = {};

	action.sa_handler = on ? on_alarm : SIG_DFL;
	sigaction(SIGALRM, &action, nullptr);
	if (on)
		timer.it_interval.tv_usec = timer.it_value.tv_usec = 1000;
	setitimer(ITIMER_REAL, &timer, nullptr);
}

struct Pipe {
	int fds[2];
	Pipe() { EXPECT_EQ(pipe(fds), 0); }
	~Pipe()
	{
		for (int fd : fds)
			if (fd >= 0)
				close(fd);
	}
};

/* The other end of a pipe, with SIGALRM blocked so that it goes to the test. */
struct Reader {
	int fd;
	std::string got;
};

void *read_all(void *param)
{
	Reader *reader = (Reader *)param;
	sigset_t alarm;
	char bytes[1024];
	ssize_t n;

	sigemptyset(&alarm);
	sigaddset(&alarm, SIGALRM);
	pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
	/*
	 * A slow reader: now and then the pipe is full for some
	 * milliseconds, and the writer's signals come while it waits there.
	 */
	while ((n = read(reader->fd, bytes, sizeof bytes)) > 0 ||
	    (n < 0 && errno == EINTR)) {
		if (n > 0)
			reader->got.append(bytes, n);
		if (reader->got.size() % (64 * 1024) < (size_t)n) {
			struct timespec pause = { 0, 3 * 1000 * 1000 };
			nanosleep(&pause, nullptr);
		}
	}
	return nullptr;
}

TEST(FullWrite, WritesEveryByteThroughShortWritesAndSignals)
{
	std::string text;
	for (int i = 0; text.size() < 1024 * 1024; i++)
		text += std::to_string(i) + "\n";
	Pipe channel;
	Reader reader = { channel.fds[0], "" };
	pthread_t thread;

	ASSERT_EQ(pthread_create(&thread, nullptr, read_all, &reader), 0);
	interrupt_every_millisecond(true);
	int result = full_write(channel.fds[1], text.data(), text.size());
	interrupt_every_millisecond(false);
	close(channel.fds[1]);
	channel.fds[1] = -1;
	pthread_join(thread, nullptr);
	EXPECT_EQ(result, 0) << strerror(errno);
	EXPECT_TRUE(reader.got == text) << reader.got.size() << " of " << text.size() << " bytes";
}

TEST(FullWrite, SaysWhyAWriteFailed)
{
	Pipe channel;

	signal(SIGPIPE, SIG_IGN);
	close(channel.fds[0]);
	channel.fds[0] = -1;
	errno = 0;
	EXPECT_EQ(full_write(channel.fds[1], "x", 1), -1);
	EXPECT_EQ(errno, EPIPE);
	signal(SIGPIPE, SIG_DFL);
	errno = 0;
	EXPECT_EQ(full_write(-1, "x", 1), -1);
	EXPECT_EQ(errno, EBADF);
}

void *write_later(void *param)
{
	int fd = *(int *)param;
	sigset_t alarm;
	struct timespec pause = { 0, 30 * 1000 * 1000 };

	sigemptyset(&alarm);
	sigaddset(&alarm, SIGALRM);
	pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
	nanosleep(&pause, nullptr);
	EXPECT_EQ(write(fd, "42\n", 3), 3);
	return nullptr;
}

TEST(SafeRead, WaitsThroughSignalsForTheBytes)
{
	Pipe channel;
	pthread_t thread;
	char bytes[16];

	ASSERT_EQ(pthread_create(&thread, nullptr, write_later, &channel.fds[1]), 0);
	interrupt_every_millisecond(true);
	ssize_t got = safe_read(channel.fds[0], bytes, sizeof bytes);
	interrupt_every_millisecond(false);
	pthread_join(thread, nullptr);
	ASSERT_EQ(got, 3) << strerror(errno);
	EXPECT_EQ(std::string(bytes, 3), "42\n");
	close(channel.fds[1]);
	channel.fds[1] = -1;
	EXPECT_EQ(safe_read(channel.fds[0], bytes, sizeof bytes), 0);
	errno = 0;
	EXPECT_EQ(safe_read(-1, bytes, sizeof bytes), -1);
	EXPECT_EQ(errno, EBADF);
}

} // namespace

TEST(ReadSmallFile, TakesWhatFitsEndsItAndSaysWhatIsMissing)
{
	char folder[] = "/tmp/fdio_test.XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	std::string whole = std::string(folder) + "/whole", empty = std::string(folder) + "/empty";
	FILE *file = fopen(whole.c_str(), "w");
	ASSERT_NE(file, nullptr);
	fputs("State:\tS (sleeping)\n", file);
	fclose(file);
	fclose(fopen(empty.c_str(), "w"));

	char text[64], small[6];
	EXPECT_EQ(read_small_file(whole.c_str(), text, sizeof text), 20);
	EXPECT_STREQ(text, "State:\tS (sleeping)\n");
	EXPECT_EQ(read_small_file(whole.c_str(), small, sizeof small), 5);
	EXPECT_STREQ(small, "State");
	EXPECT_EQ(read_small_file(empty.c_str(), text, sizeof text), 0);
	EXPECT_STREQ(text, "");
	errno = 0;
	EXPECT_EQ(read_small_file((std::string(folder) + "/missing").c_str(), text, sizeof text), -1);
	EXPECT_EQ(errno, ENOENT);
	errno = 0;
	EXPECT_EQ(read_small_file(folder, text, sizeof text), -1);
	EXPECT_EQ(errno, EISDIR);
	unlink(whole.c_str());
	unlink(empty.c_str());
	rmdir(folder);
}
