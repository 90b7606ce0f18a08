/*
 * Feeds runs written by hand through derive() and checks the states, calls, holds and counts that
 * come out, and through build_model() and write_summary() to check the printed summary. The
 * expected numbers follow from two clocks that each event carries, the wall clock first and the
 * thread's own CPU time second: between two events of a thread, the growth of the second is time
 * running and the rest is waiting or off the CPU. The order in which events are added matters,
 * since SyntheticRun numbers them as they come.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "model/states.h"
#include "synthetic_run.h"
#include "views/view_format.h"
#include "views/views.h"

namespace {

/* The time of each kind of state in one thread. */
uint64_t time_in(const ThreadStates &thread, StateKind kind)
{
	uint64_t total = 0;
	for (const State &state : thread.states)
		if (state.kind == kind)
			total += state.end - state.begin;
	return total;
}

/* The states follow each other without gap or overlap from begin to end. */
void expect_contiguous(const ThreadStates &thread)
{
	// Starts at the thread's own begin and moves to each state's end, so a gap, an overlap or a
	// late first state shows up as a wrong begin. States of no length are refused as well.
	uint64_t at = thread.begin;
	for (const State &state : thread.states) {
		EXPECT_EQ(state.begin, at) << thread.name;
		EXPECT_LT(state.begin, state.end) << thread.name;
		at = state.end;
	}
	EXPECT_EQ(at, thread.end) << thread.name;
}

std::string summary_of(const Run &run, const std::vector<std::string> &needed = {})
{
	char *buffer = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&buffer, &size);
	// The run goes through the whole path as a model of one run, under the fixed name "prog",
	// which the expected texts below rely on.
	write_summary(out, build_model({run}, false), "prog", needed);
	fclose(out);
	std::string text(buffer, size);
	free(buffer);
	return text;
}

TEST(States, ASleepingWorkerIsOffCpuAndOnlyItsCpuTimeIsRunning)
{
	SyntheticRun demo(1);
	demo.add(0, EV_LOAD, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 100, 100, 1)
	    .add(1, EV_THREAD_START, 1000, 0, 0, 0, 0, 3)
	    .add(0, EV_CREATE_END, 1100, 900, 1)
	    .add(1, EV_SLEEP, 2000, 1000, 0, 0, 0, 3)
	    .add(0, EV_JOIN_BEGIN, 2100, 1000, 1)
	    .add(1, EV_AWAKE, 22000, 1010, 0, 0, 0, 5)
	    .add(1, EV_THREAD_RETURN, 23000, 1510, 0, 0, 0, 5)
	    .add(0, EV_JOIN_END, 23100, 1010, 1)
	    .add(0, EV_PROCESS_EXIT, 23200, 1100);
	Derived derived = derive(demo.run);
	const ThreadStates &worker = derived.threads[1];

	expect_contiguous(worker);
	// Three stretches by the CPU clock: 0 to 1000 before the sleep, 1000 to 1010 inside the call,
	// 1010 to 1510 after it. The last one took 1000 ns of wall time, so the other 500 are off the
	// CPU.
	EXPECT_EQ(time_in(worker, ST_RUNNING), 1000u + 10u + 500u);
	EXPECT_EQ(time_in(worker, ST_SLEEP), 20000u - 10u);
	EXPECT_EQ(time_in(worker, ST_OFF_CPU), 500u);	/* after it woke */
	EXPECT_EQ(worker.cpus, (std::vector<int>{3, 5}));
	for (const State &state : worker.states) {
		// The 10 ns spent inside the sleep call are drawn at its beginning, 2000 to 2010; from
		// there until 22000 the worker must not be running.
		if (state.kind == ST_RUNNING) {
			EXPECT_TRUE(state.end <= 2010 || state.begin >= 22000);
		}
	}

	const ThreadStates &main_thread = derived.threads[0];
	expect_contiguous(main_thread);
	// The states leave out what main ran inside a call: the join lasts 2100 to 23100 with 10 ns of
	// CPU time, the creation 100 to 1100 with 800.
	EXPECT_EQ(time_in(main_thread, ST_JOINING), 21000u - 10u);
	EXPECT_EQ(time_in(main_thread, ST_CREATING), 1000u - 800u);
	// The counts, unlike the states, take the calls whole, running time included.
	EXPECT_EQ(derived.counts.in_join, 21000u);
	EXPECT_EQ(derived.counts.in_create, 1000u);
	EXPECT_TRUE(worker.created && worker.joined && worker.ended);

	/* The calls around the states, and the running inside them. */
	ASSERT_EQ(worker.calls.size(), 1u);
	// A call spans entry to return, so it covers both the short running state at its beginning and
	// the wait after it.
	EXPECT_EQ(worker.calls[0].kind, ST_SLEEP);
	EXPECT_EQ(worker.calls[0].begin, 2000u);
	EXPECT_EQ(worker.calls[0].end, 22000u);
	ASSERT_EQ(main_thread.calls.size(), 2u);
	EXPECT_EQ(main_thread.calls[0].kind, ST_CREATING);
	EXPECT_EQ(main_thread.calls[1].kind, ST_JOINING);
	EXPECT_TRUE(main_thread.calls[1].returned);
	for (const State &state : main_thread.states) {
		// Main's running is split at 100, where it enters the creation, because the part inside
		// belongs to that call; it ends at 100 + 800 = 900.
		if (state.kind == ST_RUNNING && state.begin == 100) {
			EXPECT_EQ(state.call, ST_CREATING);
			EXPECT_EQ(state.end, 900u);
		}
	}
	// The time at which the join returned in main, not the worker's own end at 23000.
	EXPECT_EQ(worker.joined_at, 23100u);
}

TEST(States, EachWaitIsNamedAfterTheCallThatEntersIt)
{
	struct {
		EventKind enter, leave;
		StateKind kind;
	} cases[] = {
		{EV_CREATE_BEGIN, EV_CREATE_END, ST_CREATING},
		{EV_JOIN_BEGIN, EV_JOIN_END, ST_JOINING},
		{EV_MUTEX_LOCK, EV_MUTEX_LOCKED, ST_MUTEX},
		{EV_COND_WAIT, EV_COND_WOKEN, ST_COND},
		{EV_SEM_WAIT, EV_SEM_WOKEN, ST_SEM},
		{EV_RWLOCK_ASK, EV_RWLOCK_LOCKED, ST_RWLOCK},
		{EV_BARRIER_WAIT, EV_BARRIER_DONE, ST_BARRIER},
		{EV_SLEEP, EV_AWAKE, ST_SLEEP},
	};
	for (auto &c : cases) {
		SyntheticRun demo;
		// The call lasts 100 to 1100 but uses only 50 ns of CPU time, so the wait begins at 150.
		// Outside it both clocks advance alike, which leaves no time off the CPU and exactly four
		// states.
		demo.add(0, EV_LOAD, 0, 0)
		    .add(0, c.enter, 100, 100, 7)
		    .add(0, c.leave, 1100, 150, 7)
		    .add(0, EV_PROCESS_EXIT, 1200, 250);
		Derived derived = derive(demo.run);
		const ThreadStates &thread = derived.threads[0];
		/* running, running inside the call, the wait, running */
		ASSERT_EQ(thread.states.size(), 4u) << state_name(c.kind);
		EXPECT_EQ(thread.states[1].call, c.kind);
		EXPECT_EQ(thread.states[2].kind, c.kind) << state_name(c.kind);
		EXPECT_EQ(thread.states[2].begin, 150u);
		EXPECT_EQ(thread.states[2].end, 1100u);
		EXPECT_EQ(thread.states[2].object, 7u);
		EXPECT_EQ(time_in(thread, ST_RUNNING), 100u + 50u + 100u) << state_name(c.kind);
	}
}

TEST(States, AThreadLeftInAWaitIsDrawnThereToTheEnd)
{
	/* Two threads stuck on each other's mutex, until timeout kills the run. */
	SyntheticRun demo(1);
	// Thread 1 holds mutex 2 and asks for 1, main holds 1 and asks for 2; neither request is
	// followed by its EV_MUTEX_LOCKED.
	demo.add(0, EV_LOAD, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 100, 100, 1)
	    .add(1, EV_THREAD_START, 200, 0)
	    .add(0, EV_CREATE_END, 300, 200, 1)
	    .add(1, EV_MUTEX_LOCKED, 400, 100, 2)
	    .add(0, EV_MUTEX_LOCKED, 500, 300, 1)
	    .add(1, EV_MUTEX_LOCK, 600, 200, 1)
	    .add(0, EV_MUTEX_LOCK, 700, 400, 2);
	// Set by hand after the events, since add() only moves the end to the latest event, here 700;
	// the open waits must be stretched from there to 1000000.
	demo.run.end_time = 1000000;
	demo.run.cut_short = true;
	Derived derived = derive(demo.run);

	for (int thread : {0, 1}) {
		const ThreadStates &stuck = derived.threads[(size_t)thread];
		EXPECT_FALSE(stuck.ended);
		EXPECT_EQ(stuck.end, 1000000u);
		EXPECT_EQ(stuck.states.back().kind, ST_MUTEX);
		EXPECT_EQ(stuck.states.back().object, thread == 0 ? 2u : 1u);
		ASSERT_FALSE(stuck.calls.empty());
		EXPECT_FALSE(stuck.calls.back().returned);
		EXPECT_EQ(stuck.calls.back().end, 1000000u);
	}
	// Main counts as alive too, as this run has no EV_PROCESS_EXIT.
	EXPECT_EQ(derived.counts.alive_at_end, 2);
	/* Each hold lasts to the end, never released. */
	ASSERT_EQ(derived.holds.size(), 2u);
	EXPECT_FALSE(derived.holds[0].released);
	EXPECT_EQ(derived.holds[0].end, 1000000u);
}

TEST(States, AThreadAliveAtExitIsCountedAndDrawnToTheEnd)
{
	SyntheticRun demo(2);
	// Thread 1 starts and is never heard of again, thread 2 returns at 450 and main leaves at 500.
	// From 350 to 450 three threads are alive, at the end only thread 1.
	demo.add(0, EV_LOAD, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 100, 100, 1)
	    .add(1, EV_THREAD_START, 150, 0)
	    .add(0, EV_CREATE_END, 200, 200, 1)
	    .add(0, EV_CREATE_BEGIN, 300, 300, 2)
	    .add(2, EV_THREAD_START, 350, 0)
	    .add(0, EV_CREATE_END, 400, 400, 2)
	    .add(2, EV_THREAD_RETURN, 450, 100)
	    .add(0, EV_PROCESS_EXIT, 500, 500);
	demo.run.end_time = 600;
	Derived derived = derive(demo.run);

	EXPECT_EQ(derived.counts.threads, 3);
	EXPECT_EQ(derived.counts.alive_at_end, 1);
	EXPECT_EQ(derived.counts.most_alive, 3);
	EXPECT_EQ(derived.threads[1].end, 600u);
	// With no event after its start at 150, nothing tells whether the thread ran or waited, so its
	// last state up to 600 is unseen rather than a guess.
	EXPECT_EQ(derived.threads[1].states.back().kind, ST_UNSEEN);
	std::string summary = summary_of(demo.run);
	// Cuts out the first line with its newline; the rest of the summary is not looked at here.
	EXPECT_EQ(summary.substr(0, summary.find('\n') + 1),
	    "threadline: 3 threads (main, 2 workers), at most 3 alive at once, 1 still alive at the end\n");
}

/* Thread 1 takes mutex 1 and waits on condition 5; thread 2 takes the
   mutex, signals and unlocks; thread 1 returns from its wait. */
SyntheticRun condition_handoff(bool wait_recorded)
{
	SyntheticRun demo(2);
	demo.add(0, EV_LOAD, 0, 0)
	    .add(1, EV_THREAD_START, 10, 0)
	    .add(2, EV_THREAD_START, 20, 0)
	    .add(1, EV_MUTEX_LOCKED, 100, 10, 1);
	// The wait names the condition as its object and the mutex as other. The second is what ties
	// the wait to the hold of mutex 1 that it gives up.
	if (wait_recorded)
		demo.add(1, EV_COND_WAIT, 200, 20, 5, 1);
	demo.add(2, EV_MUTEX_LOCKED, 300, 30, 1)
	    .add(2, EV_COND_SIGNAL, 400, 40, 5)
	    .add(2, EV_MUTEX_UNLOCK, 500, 50, 1);
	// Both ends of the wait are left out together, so the run without it is otherwise the same and
	// thread 1 seems to hold the mutex from 100 to 700.
	if (wait_recorded)
		demo.add(1, EV_COND_WOKEN, 600, 30, 5, 1);
	demo.add(1, EV_MUTEX_UNLOCK, 700, 40, 1)
	    .add(1, EV_THREAD_RETURN, 800, 50)
	    .add(2, EV_THREAD_RETURN, 800, 60)
	    .add(0, EV_PROCESS_EXIT, 900, 10);
	return demo;
}

/*
 * Two workers taking turns on one CPU, 2.5 ms each, as the sampler saw
 * them every millisecond: the one running goes on, the other's wait for
 * the CPU counted only when it gets it back.
 */
TEST(Samples, ThreadsTakingTurnsOnOneCpuAreNeverDrawnRunningAtOnceAndWaitReady)
{
	const uint64_t ms = 1000000, turn = 2500000, end = 10 * ms;
	SyntheticRun demo(2);
	demo.add(1, EV_THREAD_START, 0, 0).add(2, EV_THREAD_START, 0, 0);
	/* thread 1 runs [0, 2.5), [5, 7.5); thread 2 runs [2.5, 5), [7.5, 10) */
	auto ran = [&](int thread, uint64_t t) {
		uint64_t total = 0;
		// Adds up the thread's turns begun before t, the last one only as far as t: for thread 1
		// at 6 ms that is 2.5 + 1 = 3.5 ms.
		for (uint64_t begin = thread == 1 ? 0 : turn; begin < t; begin += 2 * turn)
			total += std::min(t, begin + turn) - begin;
		return total;
	};
	auto ready = [&](int thread, uint64_t t) {
		/* counted as each turn begins */
		uint64_t counted = 0;
		// Waiting so far is the wall time less the time run, taken at the beginning of the latest
		// turn. Thread 2 has 2.5 ms from 2.5 ms on and 5 ms from 7.5 ms on; at 6 ms it still shows
		// 2.5, though it has been waiting again since 5.
		for (uint64_t begin = thread == 1 ? 2 * turn : turn; begin <= t; begin += 2 * turn)
			counted = begin - ran(thread, begin);
		return counted;
	};
	auto slices = [&](int thread, uint64_t t) {
		uint64_t count = 0;
		// Counts the turns begun by t, one beginning at t included: at 6 ms two for thread 1 and
		// one for thread 2.
		for (uint64_t begin = thread == 1 ? 0 : turn; begin <= t; begin += 2 * turn)
			count++;
		return count;
	};
	// Samples fall on 1 to 9 ms, two each time, 18 in all; the returns at 10 ms close the run.
	for (uint64_t t = ms; t < end; t += ms)
		for (int thread = 1; thread <= 2; thread++) {
			Event sample{};
			sample.time = t;
			sample.cpu_time = ran(thread, t);
			// Events and samples share one numbering: the two starts are 1 and 2, so the samples
			// become 3 to 20.
			sample.order = demo.run.events.size() + demo.run.samples.size() + 1;
			// In a sample, object carries the time spent ready and other the number of turns.
			sample.object = ready(thread, t);
			sample.other = slices(thread, t);
			sample.thread = thread;
			sample.cpu = -1;
			sample.kind = EV_CPU_SAMPLE;
			demo.run.samples.push_back(sample);
		}
	// Has to be taken before the returns are added, while it still counts just the starts and the
	// samples: 2 + 18 + 1 = 21.
	uint64_t next_order = demo.run.events.size() + demo.run.samples.size() + 1;
	demo.add(1, EV_THREAD_RETURN, end, ran(1, end)).add(2, EV_THREAD_RETURN, end, ran(2, end));
	// add() numbers by the events alone and gave the returns 3 and 4, which the first samples
	// already have; they become 21 and 22, after the last sample.
	demo.run.events[2].order = next_order;
	demo.run.events[3].order = next_order + 1;

	Derived derived = derive(demo.run);
	const ThreadStates &first = derived.threads[1], &second = derived.threads[2];
	expect_contiguous(first);
	expect_contiguous(second);
	EXPECT_EQ(time_in(first, ST_RUNNING), 2 * turn);
	EXPECT_EQ(time_in(second, ST_RUNNING), 2 * turn);
	EXPECT_GT(time_in(second, ST_READY), 0u);
	uint64_t together = 0;
	// Sums the overlap of each pair of running states. The test for overlap comes before the
	// subtraction, which would wrap around for states apart from each other.
	for (const State &a : first.states)
		for (const State &b : second.states)
			if (a.kind == ST_RUNNING && b.kind == ST_RUNNING && a.end > b.begin &&
			    b.end > a.begin)
				together += std::min(a.end, b.end) - std::max(a.begin, b.begin);
	// The turns change at 2.5 and 7.5 ms, between two samples, so a small overlap is let pass: at
	// most 0.5 ms of the 10.
	EXPECT_LE(together, end / 20);
}

TEST(Holds, AConditionWaitGivesUpTheMutexUntilItReturns)
{
	Derived derived = derive(condition_handoff(true).run);

	EXPECT_EQ(derived.counts.most_holders, 1);
	EXPECT_EQ(derived.counts.mutexes, 1);
	// Taking the mutex back on return from the wait makes a hold of its own but is not counted as
	// an acquisition, hence two acquisitions and three holds.
	EXPECT_EQ(derived.counts.mutex_acquisitions, 2);
	EXPECT_EQ(derived.counts.cond_waits, 1);
	EXPECT_EQ(derived.counts.cond_signals, 1);
	ASSERT_EQ(derived.holds.size(), 3u);
	EXPECT_EQ(derived.holds[0].end, 200u);	/* given up by the wait */
	EXPECT_EQ(derived.holds[2].begin, 600u);	/* taken back on return */
	EXPECT_EQ(derived.holds[2].end, 700u);
	// The wait was entered at 200 and 10 ns of CPU time were used inside the call, so the waiting
	// itself begins at 210.
	EXPECT_EQ(time_in(derived.threads[1], ST_COND), 600u - 210u);

	/* Without the wait, the same run has two holders at once: the
	   count sees what the events say. */
	EXPECT_EQ(derive(condition_handoff(false).run).counts.most_holders, 2);
}

TEST(Counts, FailedTriesAndAFatalSignalAreMarkedWhereTheyHappened)
{
	SyntheticRun demo(1);
	// A result other than 0 marks a failure, so main's trylock at 20 succeeds and is the one
	// acquisition counted below. For the read-write lock there is no event for a try: a failed
	// EV_RWLOCK_LOCKED counts as one only if no EV_RWLOCK_ASK came before it.
	demo.add(0, EV_LOAD, 0, 0)
	    .add(1, EV_THREAD_START, 10, 0)
	    .add(0, EV_MUTEX_TRYLOCK, 20, 10, 1)
	    .add(1, EV_MUTEX_TRYLOCK, 30, 10, 1, 0, 16)
	    .add(1, EV_SEM_TRYWAIT, 40, 20, 1, 0, 11)
	    .add(1, EV_RWLOCK_LOCKED, 50, 30, 1, 1, 16)	/* a try: no ask before */
	    .add(1, EV_RWLOCK_ASK, 60, 40, 1, 0)
	    .add(1, EV_RWLOCK_LOCKED, 70, 50, 1, 0, 110)	/* timed out: no try */
	    .add(1, EV_FATAL_SIGNAL, 80, 60, 0, 0, 11);
	demo.run.cut_short = true;
	Derived derived = derive(demo.run);

	ASSERT_EQ(derived.failed_tries.size(), 3u);
	EXPECT_EQ(derived.failed_tries[0].kind, EV_MUTEX_TRYLOCK);
	EXPECT_EQ(derived.failed_tries[0].time, 30u);
	EXPECT_EQ(derived.failed_tries[1].kind, EV_SEM_TRYWAIT);
	EXPECT_EQ(derived.failed_tries[2].kind, EV_RWLOCK_LOCKED);
	EXPECT_EQ(derived.counts.failed_trylocks, 1);
	EXPECT_EQ(derived.counts.failed_trywaits, 1);
	EXPECT_EQ(derived.counts.failed_rwlock_tries, 1);
	EXPECT_EQ(derived.counts.mutex_acquisitions, 1);
	ASSERT_EQ(derived.fatal_signals.size(), 1u);
	EXPECT_EQ(derived.fatal_signals[0].thread, 1);
	// The signal's number, given as the event's result, is found in object here.
	EXPECT_EQ(derived.fatal_signals[0].object, 11u);
	// A fatal signal ends the thread that it struck, at the time of the signal, even without a
	// return or exit event.
	EXPECT_TRUE(derived.threads[1].ended);
	EXPECT_EQ(derived.threads[1].end, 80u);
	std::string summary = summary_of(demo.run);
	// 80 ns, rounded to a tenth of a microsecond, is the 0.1 us expected here.
	EXPECT_NE(summary.find("threadline: thread 1 was struck by signal 11 (SIGSEGV, "
	    "Segmentation fault) at 0.1 us\n"), std::string::npos) << summary;
	EXPECT_NE(summary.find("1 failed trylock"), std::string::npos) << summary;
}

/*
 * Workers that printed before their creator's first line after creating
 * them, by the order of the lines: the rule holds whether the creator
 * prints before or after each pthread_create, and whatever the text.
 */
TEST(Counts, WorkersThatPrintedBeforeTheirCreatorsNextLine)
{
	SyntheticRun demo(3);
	demo.add(0, EV_LOAD, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 10, 0, 1)
	    .add(1, EV_THREAD_START, 11, 0)
	    .line(1, 12, 0, "one\n")		/* before main's next line: early */
	    .add(0, EV_CREATE_END, 13, 0, 1)
	    .line(0, 14, 0, "made\n")
	    .add(0, EV_CREATE_BEGIN, 20, 0, 2)
	    .add(0, EV_CREATE_END, 21, 0, 2)
	    .line(0, 22, 0, "made\n")
	    .add(2, EV_THREAD_START, 23, 0)
	    .line(2, 24, 0, "two\n")		/* after it: not early */
	    .add(0, EV_CREATE_BEGIN, 30, 0, 3)
	    .add(0, EV_CREATE_END, 31, 0, 3)
	    .add(3, EV_THREAD_START, 32, 0)
	    .line(3, 33, 0, "three\n")		/* main never prints again: early */
	    .add(0, EV_PROCESS_EXIT, 40, 0);
	Derived derived = derive(demo.run);

	// Workers 1 and 3 are the early ones. Worker 2 printed after main's second "made", although
	// its own start was recorded only after that line.
	EXPECT_EQ(derived.counts.printing_workers, 3);
	EXPECT_EQ(derived.counts.printed_before_creator, 2);
	EXPECT_NE(summary_of(demo.run).find("threadline: 2 of 3 workers printed a line before "
	    "their creator's first line after pthread_create\n"), std::string::npos);
}

TEST(Summary, ARunOfTwoWorkersAndAMutex)
{
	SyntheticRun demo(2);
	// The second creation fails with result 11, so the run lists two workers but the summary must
	// speak of one. The detach is counted although its result is 3.
	demo.add(0, EV_LOAD, 0, 0, 0, 0, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 1000, 1000, 1, 0, 0, 0)
	    .add(1, EV_THREAD_START, 2000, 0, 0, 0, 0, 1)
	    .add(0, EV_CREATE_END, 3000, 3000, 1, 0, 0, 0)
	    .add(0, EV_CREATE_BEGIN, 4000, 4000, 2, 0, 0, 0)
	    .add(0, EV_CREATE_END, 5000, 5000, 2, 0, 11, 0)
	    .add(1, EV_MUTEX_LOCK, 6000, 4000, 1, 0, 0, 1)
	    .add(1, EV_MUTEX_LOCKED, 8000, 4000, 1, 0, 0, 1)
	    .add(0, EV_JOIN_BEGIN, 9000, 9000, 1, 0, 0, 0)
	    .add(1, EV_MUTEX_UNLOCK, 10000, 6000, 1, 0, 0, 1)
	    .add(1, EV_THREAD_EXIT, 11000, 7000, 0, 0, 0, 2)
	    .add(0, EV_JOIN_END, 12000, 9000, 1, 0, 0, 0)
	    .add(0, EV_DETACH, 12500, 9500, 2, 0, 3, 0)
	    .add(0, EV_PROCESS_EXIT, 13000, 10000, 0, 0, 0, 0);
	// CPU time is main's 10000 ns and the worker's 7000. They lived 13000 and 9000 ns, which
	// leaves 22000 - 17000 = 5000 off the CPU. The creations took 2000 + 1000, the failed one
	// included, the join 9000 to 12000, and the wait for the mutex 6000 to 8000.
	EXPECT_EQ(summary_of(demo.run),
	    "threadline: 2 threads (main, 1 worker), at most 2 alive at once\n"
	    "threadline: on a CPU 17.0 us, off a CPU 5.0 us (all threads added up); "
	    "in pthread_create 3.0 us, in pthread_join 3.0 us\n"
	    "threadline: ran on 3 CPUs 0-2\n"
	    "threadline: 1 thread creation failed\n"
	    "threadline: 1 mutex, 1 acquisition, 0 failed trylocks, at most 1 holder at once, "
	    "waited 2.0 us\n"
	    "threadline: 1 detach, 1 pthread_exit\n"
	    "threadline: not seen: atomic operations, C++20 latches and barriers, "
	    "OpenMP's synchronization, futexes called directly\n");
}

TEST(Summary, AProgramWithoutThreads)
{
	SyntheticRun demo;
	demo.add(0, EV_LOAD, 0, 0).line(0, 500, 400, "hi\n").add(0, EV_PROCESS_EXIT, 1000, 900);
	// Kinds of events that did not occur get no line of their own, while the two pthread times are
	// printed even at zero. Off the CPU is 1000 - 900 = 100 ns.
	EXPECT_EQ(summary_of(demo.run),
	    "threadline: 1 thread (main only)\n"
	    "threadline: on a CPU 0.9 us, off a CPU 0.1 us (all threads added up); "
	    "in pthread_create 0.0 us, in pthread_join 0.0 us\n"
	    "threadline: ran on CPU 0\n"
	    "threadline: not seen: atomic operations, C++20 latches and barriers, "
	    "OpenMP's synchronization, futexes called directly\n");
}

/* The libraries whose synchronization goes around the recorder, by name. */
TEST(Summary, NamesTheLibrariesItCannotSee)
{
	const std::string omp = "threadline: prog uses OpenMP (%s): its threads' synchronization "
	    "is not recorded\n";
	const std::string atomic = "threadline: prog uses libatomic: its atomic operations are "
	    "not recorded\n";
	// The first and last cases expect no added line: names that merely contain or extend a known
	// one, such as "mylibgomp.so.1" or "libatomics.so", must not match. With two known libraries,
	// the OpenMP line comes first.
	struct Case {
		std::vector<std::string> needed;
		std::string lines;
	} cases[] = {
		{{"libc.so.6"}, ""},
		{{"libgomp.so.1", "libc.so.6"}, format(omp.c_str(), "libgomp")},
		{{"libomp.so"}, format(omp.c_str(), "libomp")},
		{{"libatomic.so.1"}, atomic},
		{{"libgomp.so.1", "libatomic.so.1"}, format(omp.c_str(), "libgomp") + atomic},
		{{"libgompx.so.1", "libatomics.so", "mylibgomp.so.1"}, ""},
	};
	SyntheticRun demo;
	demo.add(0, EV_LOAD, 0, 0).add(0, EV_PROCESS_EXIT, 1000, 900);
	std::string plain = summary_of(demo.run);
	// The added lines belong right before the closing "not seen" line, so the plain summary is
	// split there and each case's lines are put in between.
	size_t last = plain.rfind("threadline: not seen: ");
	// Without that line there is no place to split, and substr() would throw on npos.
	ASSERT_NE(last, std::string::npos);
	for (const Case &c : cases)
		EXPECT_EQ(summary_of(demo.run, c.needed),
		    plain.substr(0, last) + c.lines + plain.substr(last)) << c.needed.front();
}

} /* namespace */
