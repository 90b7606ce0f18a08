// The search's parts without a process: schedules as text, which steps
// may be swapped, and what each synchronization object lets a thread do.
#include <gtest/gtest.h>

#include <cerrno>

#include "model/explore.h"
#include "requests.h"

namespace {

// Made-up addresses that serve only as keys telling one object from another; no real mutex or
// semaphore lies there.
const uint64_t mutex = 0x1000, cond = 0x2000, semaphore = 0x3000, barrier = 0x4000;

TEST(Schedule, TextAndBack)
{
	// Neighbouring equal threads fold into THREADxCOUNT and a single step carries no count: 0, 0,
	// 0 becomes 0x3, the lone 1 stays 1, and 2, 2 becomes 2x2.
	std::vector<int> schedule = {0, 0, 0, 1, 2, 2, 0};
	EXPECT_EQ(schedule_text(schedule), "0x3.1.2x2.0");
	std::vector<int> back;
	ASSERT_TRUE(parse_schedule("0x3.1.2x2.0", back));
	EXPECT_EQ(back, schedule);
	// Refused are empty text, empty steps, a missing or zero count, a sign, and a thread number as
	// large as 4096.
	for (const char *wrong : {"", "1.", ".1", "1x", "1x0", "a", "1..2", "1.x2", "-1", "4096"})
		EXPECT_FALSE(parse_schedule(wrong, back)) << wrong;
}

// Each case gives two requests with the threads that make them; independent means that swapping
// the two steps cannot change the outcome, so the search need not try both orders.
TEST(Dependence, OnlyWhatCanChangeTheOutcome)
{
	EXPECT_TRUE(independent(call(CP_MUTEX_LOCK, mutex), 1, call(CP_MUTEX_LOCK, mutex + 8), 2));
	EXPECT_FALSE(independent(call(CP_MUTEX_LOCK, mutex), 1, call(CP_MUTEX_UNLOCK, mutex), 2));
	EXPECT_FALSE(independent(call(CP_OUTPUT), 1, call(CP_OUTPUT), 2));
	EXPECT_TRUE(independent(call(CP_OUTPUT), 1, call(CP_START), 2));
	/* a creation and the new thread's start; an end and its join (other: thread + 1) */
	EXPECT_FALSE(independent(call(CP_CREATE, 2), 1, call(CP_START), 2));
	EXPECT_FALSE(independent(call(CP_END), 2, call(CP_JOIN, 0xabc, 3), 0));
	EXPECT_TRUE(independent(call(CP_START), 2, call(CP_JOIN, 0xabc, 3), 0));
	EXPECT_FALSE(independent(call(CP_EXIT), 0, call(CP_START), 1));
	/* memory: the same word and a write */
	EXPECT_TRUE(independent(call(CP_READ, 0x5000, 4), 1, call(CP_READ, 0x5000, 4), 2));
	// The bytes do not overlap, but 0x5000 and 0x5004 lie in the same eight-byte word, and that is
	// enough for dependence; 0x5008 in the next case starts another word.
	EXPECT_FALSE(independent(call(CP_READ, 0x5000, 4), 1, call(CP_WRITE, 0x5004, 4), 2));
	EXPECT_TRUE(independent(call(CP_WRITE, 0x5000, 4), 1, call(CP_WRITE, 0x5008, 4), 2));
}

// able() asks whether a step could go ahead now, while take() carries it out, changes the state
// and returns what the real call would return.
TEST(Objects, MutexesByType)
{
	Objects objects;
	EXPECT_EQ(objects.take(1, call(CP_MUTEX_LOCK, mutex)), 0);
	EXPECT_EQ(objects.able(2, call(CP_MUTEX_LOCK, mutex)), Able::NO);
	EXPECT_EQ(objects.blocked(2, call(CP_MUTEX_LOCK, mutex)).held_by, 1);
	EXPECT_EQ(objects.take(2, call(CP_MUTEX_TRYLOCK, mutex)), EBUSY);
	/* a normal mutex locked again by its holder never returns; an error-checking one says so */
	EXPECT_EQ(objects.able(1, call(CP_MUTEX_LOCK, mutex, 0, 0)), Able::NO);
	EXPECT_EQ(objects.able(1, call(CP_MUTEX_LOCK, mutex, 0, 2)), Able::YES);
	// The refused lock must not add a second hold: the single unlock that follows is enough to let
	// thread 2 in.
	EXPECT_EQ(objects.take(1, call(CP_MUTEX_LOCK, mutex, 0, 2)), EDEADLK);
	objects.take(1, call(CP_MUTEX_UNLOCK, mutex));
	EXPECT_EQ(objects.able(2, call(CP_MUTEX_LOCK, mutex)), Able::YES);
}

TEST(Objects, ASignalBeforeTheWaitIsLostAndABroadcastWakesAll)
{
	Objects objects;
	// With wake-ups from nothing allowed, able() would answer SPURIOUS where this test expects NO.
	objects.spurious = false;
	objects.take(0, call(CP_COND_SIGNAL, cond));
	objects.take(1, call(CP_MUTEX_LOCK, mutex));
	// The wait also gives up the mutex, which lets thread 2 lock it and wait in its turn.
	objects.take(1, call(CP_COND_WAIT, cond, mutex));
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::NO);
	objects.take(2, call(CP_MUTEX_LOCK, mutex));
	objects.take(2, call(CP_COND_WAIT, cond, mutex));
	objects.take(0, call(CP_COND_SIGNAL, cond));
	/* one signal: either waiter may take it, not both */
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::YES);
	EXPECT_EQ(objects.able(2, call(CP_COND_WOKEN, cond, mutex)), Able::YES);
	// Waking uses up the signal and takes the mutex back. The unlock after it frees the mutex, so
	// that the NO for thread 1 can only come from the missing signal.
	objects.take(2, call(CP_COND_WOKEN, cond, mutex));
	objects.take(2, call(CP_MUTEX_UNLOCK, mutex));
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::NO);
	objects.take(0, call(CP_COND_BROADCAST, cond));
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::YES);
	/* ... with the mutex free again */
	objects.take(3, call(CP_MUTEX_LOCK, mutex));
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::NO);
}

// Here spurious keeps its default. Once thread 1 has used its wake-up from nothing, waiting again
// does not earn another; otherwise a loop that rechecks its condition and waits again could be
// woken without end.
TEST(Objects, OneWakeUpFromNothingPerWait)
{
	Objects objects;
	objects.take(1, call(CP_COND_WAIT, cond, mutex));
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::SPURIOUS);
	objects.take(1, call(CP_COND_WOKEN, cond, mutex));
	objects.take(1, call(CP_COND_WAIT, cond, mutex));
	EXPECT_EQ(objects.able(1, call(CP_COND_WOKEN, cond, mutex)), Able::NO);
}

TEST(Objects, SemaphoresCountAndBarriersRelease)
{
	Objects objects;
	// The last argument is the starting count. It goes from 1 to 0 with thread 1's wait, the
	// failed trywait leaves it at 0, and the post brings it back to 1 for thread 2.
	objects.take(0, call(CP_SEM_INIT, semaphore, 0, 1));
	EXPECT_EQ(objects.able(1, call(CP_SEM_WAIT, semaphore)), Able::YES);
	objects.take(1, call(CP_SEM_WAIT, semaphore));
	EXPECT_EQ(objects.able(2, call(CP_SEM_WAIT, semaphore)), Able::NO);
	EXPECT_EQ(objects.take(2, call(CP_SEM_TRYWAIT, semaphore)), EAGAIN);
	objects.take(0, call(CP_SEM_POST, semaphore));
	EXPECT_EQ(objects.able(2, call(CP_SEM_WAIT, semaphore)), Able::YES);

	// A barrier wait is two steps, arriving and leaving, and the last argument is how many threads
	// must arrive. Thread 1 cannot leave until thread 2 has come as the second of 2.
	objects.take(1, call(CP_BARRIER_WAIT, barrier, 0, 2));
	EXPECT_EQ(objects.able(1, call(CP_BARRIER_DONE, barrier)), Able::NO);
	objects.take(2, call(CP_BARRIER_WAIT, barrier, 0, 2));
	EXPECT_EQ(objects.able(1, call(CP_BARRIER_DONE, barrier)), Able::YES);
	/* the last to arrive is the serial thread */
	EXPECT_EQ(objects.take(1, call(CP_BARRIER_DONE, barrier)), 0);
	// -1 is PTHREAD_BARRIER_SERIAL_THREAD in glibc, which pthread_barrier_wait returns to exactly
	// one of the threads.
	EXPECT_EQ(objects.take(2, call(CP_BARRIER_DONE, barrier)), -1);
}

// Plays the part of the program under search: begin_run, then choose until no request is left,
// then next_run to learn whether another order remains to be tried.
TEST(Search, TwoPrintersGiveTwoRuns)
{
	/* Two threads each at one write to standard output, then done. */
	Search search;
	int runs = 0;
	do {
		search.begin_run();
		std::map<int, Request> waiting = {{1, call(CP_OUTPUT)}, {2, call(CP_OUTPUT)}};
		waiting[1].sequence = waiting[2].sequence = 1;
		while (!waiting.empty()) {
			std::set<int> able;
			for (auto &[thread, request] : waiting)
				able.insert(thread);
			bool diverged;
			int thread = search.choose(waiting, able, diverged);
			// Both runs offer the same requests, so a repeated schedule must always find the
			// thread it expects.
			ASSERT_FALSE(diverged);
			ASSERT_GE(thread, 0);
			waiting.erase(thread);
		}
		// The bound of 10 in the loop's condition turns a search that never finishes into a failed
		// count instead of a hang.
		runs++;
	} while (search.next_run() && runs < 10);
	// Two writes to the same output are dependent, so both orders count: 1 then 2, and 2 then 1.
	EXPECT_EQ(runs, 2);
}

} // namespace
