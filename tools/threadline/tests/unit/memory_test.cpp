// Memory accesses as steps, without a process: which accesses conflict,
// which threads spin, the places a schedule carries, and the races of a
// run as its steps give them.
#include <gtest/gtest.h>

#include "model/explore.h"
#include "model/memory.h"
#include "requests.h"

namespace {

// total is a multiple of eight, so total to total + 7 is one granule and total + 8 begins the
// next; the offsets in the tests below rely on this.
const uint64_t total = 0x4010, mutex = 0x5000;
// These are code addresses, not line numbers: they stand for the instructions that read and write.
const uint64_t read_line = 0x1189, write_line = 0x11a3;

using Steps = std::vector<std::pair<int, Request>>;

/* Two threads, each total = total + 1: both read, then both write; or each under a lock. */
Steps two_adds(bool locked)
{
	Steps steps = {{0, call(CP_CREATE, 1)}, {0, call(CP_CREATE, 2)}, {1, call(CP_START)},
	    {2, call(CP_START)}};
	// For a memory access the arguments after the kind are the address, the size in bytes and the
	// code address.
	Request read = call(CP_READ, total, 4, read_line), write = call(CP_WRITE, total, 4, write_line);
	if (!locked) {
		steps.insert(steps.end(), {{1, read}, {2, read}, {1, write}, {2, write}});
		return steps;
	}
	// Thread 1 finishes its whole locked section before thread 2 begins, so thread 1's unlock
	// comes before thread 2's lock and orders the accesses.
	for (int thread : {1, 2})
		steps.insert(steps.end(), {{thread, call(CP_MUTEX_LOCK, mutex)}, {thread, read},
		    {thread, write}, {thread, call(CP_MUTEX_UNLOCK, mutex)}});
	return steps;
}

TEST(Conflict, SameGranuleAndAWrite)
{
	EXPECT_TRUE(accesses_conflict(call(CP_READ, total, 4), call(CP_WRITE, total, 4)));
	EXPECT_FALSE(accesses_conflict(call(CP_READ, total, 4), call(CP_READ, total, 4)));
	// Bytes 4 to 7 and byte 0 do not overlap, yet they share a granule and so conflict.
	EXPECT_TRUE(accesses_conflict(call(CP_WRITE, total + 4, 4), call(CP_WRITE, total, 1)));
	EXPECT_FALSE(accesses_conflict(call(CP_WRITE, total + 8, 4), call(CP_WRITE, total, 8)));
	/* an unaligned access reaches the next granule */
	EXPECT_TRUE(accesses_conflict(call(CP_WRITE, total + 6, 4), call(CP_READ, total + 8, 1)));
	// Atomics conflict because their order can change the value read, though two of them are never
	// reported as a race.
	EXPECT_TRUE(accesses_conflict(call(CP_ATOMIC_UPDATE, total, 4), call(CP_ATOMIC_READ, total, 4)));
	EXPECT_FALSE(independent(call(CP_READ, total, 4), 1, call(CP_WRITE, total, 4), 2));
	EXPECT_TRUE(independent(call(CP_READ, total, 4), 1, call(CP_READ, total, 4), 2));
	// A memory access and a mutex call are independent even at the same address.
	EXPECT_TRUE(independent(call(CP_WRITE, total, 4), 1, call(CP_MUTEX_LOCK, total), 2));
}

TEST(Races, TheLostUpdateAndNotTheLockedOne)
{
	std::vector<RaceInRun> races = find_races(two_adds(false));
	// Must stop the test when the list is empty, since races[0] is read next.
	ASSERT_FALSE(races.empty());
	/* thread 2's read came before thread 1's write: the first race found */
	EXPECT_EQ(races[0].first.thread, 2);
	EXPECT_EQ(races[0].first.kind, (uint32_t)CP_READ);
	EXPECT_EQ(races[0].second.thread, 1);
	EXPECT_EQ(races[0].second.kind, (uint32_t)CP_WRITE);
	EXPECT_EQ(races[0].second.code, write_line);
	EXPECT_TRUE(find_races(two_adds(true)).empty());
}

TEST(Races, OrderedByCreationAndJoinAtomicsAndOtherBytesAreNone)
{
	// Creation puts the main thread's first write before the worker's, and the join puts the
	// worker's write before the last read. The join names its thread as thread + 1, so 2 means
	// thread 1.
	Steps created = {{0, call(CP_WRITE, total, 4)}, {0, call(CP_CREATE, 1)}, {1, call(CP_START)},
	    {1, call(CP_WRITE, total, 4)}, {1, call(CP_END)}, {0, call(CP_JOIN, 0, 2)},
	    {0, call(CP_READ, total, 4)}};
	EXPECT_TRUE(find_races(created).empty());
	Steps atomics = {{0, call(CP_CREATE, 1)}, {0, call(CP_CREATE, 2)}, {1, call(CP_START)},
	    {2, call(CP_START)}, {1, call(CP_ATOMIC_UPDATE, total, 4)},
	    {2, call(CP_ATOMIC_UPDATE, total, 4)}};
	EXPECT_TRUE(find_races(atomics).empty());
	Steps bytes = {{0, call(CP_CREATE, 1)}, {0, call(CP_CREATE, 2)}, {1, call(CP_START)},
	    {2, call(CP_START)}, {1, call(CP_WRITE, total, 1)}, {2, call(CP_WRITE, total + 1, 1)}};
	// Both bytes are in one granule and would conflict as steps, but races are judged by the bytes
	// themselves.
	EXPECT_TRUE(find_races(bytes).empty());
	/* an atomic and a plain access do race */
	atomics[5].second.kind = CP_READ;
	EXPECT_EQ(find_races(atomics).size(), 1u);
}

// spinning() asks about a read before it is made, and taken() records the step. The first
// spin_reads reads pass; the next one at the same code address counts as spinning.
TEST(Spins, AReadAgainWithNothingWrittenWaitsForAWrite)
{
	SpinWatch spins;
	Request flag = call(CP_ATOMIC_READ, total, 4, read_line);
	for (int i = 0; i < SpinWatch::spin_reads; i++) {
		EXPECT_FALSE(spins.spinning(1, flag)) << i;
		spins.taken(1, flag);
	}
	EXPECT_TRUE(spins.spinning(1, flag));
	EXPECT_FALSE(spins.spinning(2, flag));
	spins.taken(2, call(CP_READ, total, 4, read_line));
	// Thread 2's plain read changed nothing, so thread 1 still spins; only the write that follows
	// gives it something new to see.
	EXPECT_TRUE(spins.spinning(1, flag));
	spins.taken(2, call(CP_ATOMIC_WRITE, total, 4, write_line));
	EXPECT_FALSE(spins.spinning(1, flag));
	/* the same thread at another line goes on */
	for (int i = 0; i < SpinWatch::spin_reads; i++)
		spins.taken(1, flag);
	EXPECT_FALSE(spins.spinning(1, call(CP_ATOMIC_READ, total, 4, write_line)));
}

TEST(Places, CarriedByTheSchedule)
{
	std::vector<int> schedule;
	// The text holds each place less one, in hexadecimal and rising order: 0x11a4 is written 11a3
	// and 0x118a is written 1189. Parsing adds the one back.
	schedule_places = places_text({0x11a4, 0x118a}, false);
	EXPECT_EQ(schedule_places, "@1189,11a3");
	EXPECT_EQ(schedule_text({0, 0, 1}), "0x2.1@1189,11a3");
	// schedule_places is shared state that schedule_text appends to its result, so what is left in
	// it would turn up in later schedules.
	schedule_places.clear();
	ASSERT_TRUE(parse_schedule("0x2.1@1189,11a3", schedule));
	EXPECT_EQ(schedule, (std::vector<int>{0, 0, 1}));
	EXPECT_TRUE(parsed_places.given);
	EXPECT_EQ(parsed_places.sites, (std::vector<uint64_t>{0x118a, 0x11a4}));
	ASSERT_TRUE(parse_schedule("0.1@all", schedule));
	EXPECT_TRUE(parsed_places.all);
	// A schedule without places must also reset parsed_places, which still holds the @all of the
	// parse before.
	ASSERT_TRUE(parse_schedule("0.1", schedule));
	EXPECT_FALSE(parsed_places.given);
	// Refused are a digit that is not hexadecimal, an empty place, a wrong separator and a sign.
	for (const char *wrong : {"0@x", "0@1,,2", "0@1;2", "0@-1"})
		EXPECT_FALSE(parse_schedule(wrong, schedule)) << wrong;
}

}
