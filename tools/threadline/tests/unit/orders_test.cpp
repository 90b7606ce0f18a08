/*
 * The orders of printed lines, on runs written by hand: each run is the
 * events of a small program in the order the recorder would give them.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/happens.h"
#include "model/orders.h"
#include "views/views.h"

namespace {

/* A run built event by event; main is thread 0 and makes every other. */
struct Script {
	Run run;

	explicit Script(int threads)
	{
		run.title = "example";
		for (int t = 0; t < threads; t++) {
			ThreadInfo info;
			info.thread = t;
			info.creator = t == 0 ? -1 : 0;
			info.role = t == 0 ? "main" : "worker";
			run.threads.push_back(info);
		}
		add(0, EV_LOAD);
	}
	Script &add(int thread, EventKind kind, uint64_t object = 0, int result = 0,
	    uint64_t other = 0)
	{
		Event event{};
		event.order = run.events.size();
		event.time = 1000 * event.order;
		event.thread = thread;
		event.kind = kind;
		event.object = object;
		event.result = result;
		event.other = other;
		run.events.push_back(event);
		return *this;
	}
	Script &line(int thread, const std::string &text)
	{
		add(thread, EV_LINE);
		run.events.back().text = text + "\n";
		run.events.back().text_length = text.size() + 1;
		return *this;
	}
	Script &create(int thread)
	{
		return add(0, EV_CREATE_BEGIN, thread).add(thread, EV_THREAD_START)
		    .add(0, EV_CREATE_END, thread);
	}
	Script &join(int thread)
	{
		return add(thread, EV_THREAD_RETURN).add(0, EV_JOIN_BEGIN, thread)
		    .add(0, EV_JOIN_END, thread);
	}
	Script &lock(int thread, int mutex)
	{
		return add(thread, EV_MUTEX_LOCK, mutex).add(thread, EV_MUTEX_LOCKED, mutex);
	}
	Script &unlock(int thread, int mutex)
	{
		return add(thread, EV_MUTEX_UNLOCK, mutex);
	}
};

/* The output line (from 1) whose text is this. */
size_t place(const RunOrders &orders, const Run &run, const std::string &text)
{
	for (size_t l = 0; l < orders.lines.size(); l++)
		if (run.events[orders.lines[l].event].text == text + "\n")
			return l + 1;
	ADD_FAILURE() << "no line " << text;
	return 0;
}

struct Expected {
	const char *text;
	const char *after;	/* text of the line, or "" for none */
	const char *after_why;
	const char *before;
	const char *before_why;
};

void expect_windows(const Run &run, const std::vector<Expected> &expected)
{
	RunOrders orders = find_orders(run);
	ASSERT_FALSE(orders.lines.empty());
	for (const Expected &e : expected) {
		const LineWindow &window = orders.lines[place(orders, run, e.text) - 1];
		size_t after = *e.after ? place(orders, run, e.after) : 0;
		size_t before = *e.before ? place(orders, run, e.before) : orders.lines.size() + 1;
		EXPECT_EQ(window.after, after) << e.text;
		EXPECT_EQ(window.after_why, e.after_why) << e.text;
		EXPECT_EQ(window.before, before) << e.text;
		EXPECT_EQ(window.before_why, e.before_why) << e.text;
	}
}

std::string written(const std::vector<Run> &runs, bool *sound = nullptr)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&text, &size);
	bool ok = write_orders(out, find_orders_of_runs(runs));
	fclose(out);
	std::string result(text, size);
	free(text);
	if (sound != nullptr)
		*sound = ok;
	else
		EXPECT_TRUE(ok) << result;
	return result;
}

bool has_line(const std::string &text, const std::string &line)
{
	return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

/*
 * cellteam in small: two workers, each created after main printed the
 * previous creation line and joined in order, with two lines each.
 */
Script two_workers(bool second_first)
{
	Script s(3);
	s.line(0, "A").create(1).line(0, "created 0").create(2);
	if (second_first)
		s.line(2, "p1").line(1, "p0");
	else
		s.line(1, "p0").line(2, "p1");
	s.line(0, "created 1").line(1, "c0").line(2, "c1").join(1).line(0, "joined 0")
	    .join(2).line(0, "joined 1").line(0, "C").add(0, EV_PROCESS_EXIT);
	return s;
}

TEST(Orders, CreationsAndJoinsBoundEachWorker)
{
	::Run run = two_workers(false).run;
	expect_windows(run, {
	    {"A", "", "", "created 0", "same thread"},
	    {"p0", "A", "main created thread 1", "c0", "same thread"},
	    {"p1", "created 0", "main created thread 2", "c1", "same thread"},
	    {"created 1", "created 0", "same thread", "joined 0", "same thread"},
	    {"c0", "p0", "same thread", "joined 0", "main joined thread 1"},
	    {"c1", "p1", "same thread", "joined 1", "main joined thread 2"},
	    {"joined 0", "c0", "main joined thread 1", "joined 1", "same thread"},
	    {"C", "joined 1", "same thread", "", ""},
	});
	std::string text = written({run});
	EXPECT_TRUE(has_line(text, "threadline: never move, the same place in every run with these lines: "
	    "lines 1, 9-10 (3 of 10)")) << text;
	EXPECT_TRUE(has_line(text, "threadline: may come in any order among themselves: "
	    "the 4 lines of threads 1-2, each thread's own in order")) << text;
	EXPECT_TRUE(has_line(text, "   3  1       every     1 main created thread 1     "
	    "6 same thread            p0")) << text;
}

TEST(Orders, TwoThreadsWithoutSynchronizationAreFree)
{
	Script s(3);
	s.create(1).create(2).line(1, "one").line(2, "two").join(1).join(2);
	expect_windows(s.run, {
	    {"one", "", "", "", ""},
	    {"two", "", "", "", ""},
	});
	std::string text = written({s.run});
	EXPECT_TRUE(has_line(text, "threadline: no line has the same place in every run with these lines")) << text;
	EXPECT_TRUE(has_line(text, "threadline: no line comes after the end of every other thread"))
	    << text;
	EXPECT_TRUE(has_line(text, "threadline: may come in any order among themselves: "
	    "the 2 lines of threads 1-2, each thread's own in order")) << text;
	EXPECT_TRUE(has_line(text, "threadline: of 1 pair of lines, 0 keep their order "
	    "in every run with these lines, 1 is left to the scheduler")) << text;
}

TEST(Orders, OneLineAfterEveryJoinNeverMoves)
{
	Script s(5);
	for (int t = 1; t <= 4; t++)
		s.create(t);
	for (int t = 1; t <= 4; t++)
		s.lock(t, 1).unlock(t, 1);
	for (int t = 1; t <= 4; t++)
		s.join(t);
	s.line(0, "Sum");
	std::string text = written({s.run});
	EXPECT_TRUE(has_line(text, "threadline: never move, the same place in every run with these lines: "
	    "line 1 (1 of 1)")) << text;
	EXPECT_TRUE(has_line(text, "threadline: after the end of every other thread, "
	    "in every run with these lines: line 1")) << text;
}

/* A worker that joined its own child still runs beside main. */
TEST(Orders, AfterEveryEndCountsMainToo)
{
	Script s(3);
	s.create(1).line(0, "main exits").add(0, EV_THREAD_EXIT).add(1, EV_CREATE_BEGIN, 2)
	    .add(2, EV_THREAD_START).line(2, "grandchild").add(2, EV_THREAD_RETURN)
	    .add(1, EV_JOIN_BEGIN, 2).add(1, EV_JOIN_END, 2).line(1, "joined grandchild");
	std::string text = written({s.run});
	EXPECT_TRUE(has_line(text, "threadline: no line comes after the end of every other thread"))
	    << text;
}

/*
 * What only this run's lock order puts in order is shown apart from
 * what every run keeps.
 */
TEST(Orders, LockOrderHoldsInThisRunOnly)
{
	Script s(3);
	s.create(1).create(2).line(1, "a").lock(1, 1).unlock(1, 1).lock(2, 1).unlock(2, 1)
	    .line(2, "b").join(1).join(2);
	expect_windows(s.run, {{"a", "", "", "", ""}, {"b", "", "", "", ""}});
	std::string text = written({s.run});
	EXPECT_NE(text.find("in this run also before line 2: mutex 1 released by thread 1, "
	    "taken by thread 2\n"), std::string::npos) << text;
	/* Thread 2 took the mutex after thread 1: what it printed then is this run's. */
	EXPECT_NE(text.find("   2  2       this      1 mutex 1 released by thread 1, taken by "
	    "thread 2     -"), std::string::npos) << text;
	EXPECT_NE(text.find("\n                     depends on this run: thread 2 took mutex 1, "
	    "which other threads take too\n"), std::string::npos) << text;
	EXPECT_TRUE(has_line(text, "threadline: of 1 pair of lines, 0 keep their order in every "
	    "run with these lines, 1 more in this run, 0 are left to the scheduler")) << text;
	EXPECT_NE(text.find("the locks were taken put 1 more pair in order: a run that takes "
	    "them otherwise may swap it"), std::string::npos) << text;
	EXPECT_TRUE(has_line(text, "threadline: may come in any order among themselves: the 2 lines "
	    "of threads 1-2, each thread's own in order; in this run, locks ordered some of them"))
	    << text;
}

/* Whether the first line of a run is put before its last by all its edges. */
std::string why_first_before_last(const Run &run)
{
	Graph graph = build_graph(run);
	Lines lines = find_lines(run);
	Relation relation;
	std::string error;
	PathScratch scratch;
	EXPECT_TRUE(relate(graph, lines, false, relation, error)) << error;
	EXPECT_TRUE(graph.faults.empty());
	if (!relation.before(lines, 0, lines.size() - 1))
		return "";
	return why_before(graph, lines, relation, 0, lines.size() - 1, scratch);
}

TEST(Orders, WaitsAndWakeups)
{
	struct Case {
		const char *name;
		Script script;
		const char *why;	/* "" if "first" is not put before "last" */
	};
	std::vector<Case> cases;
	{
		/* The wakeup retakes the mutex that the signaller released. */
		Script s(3);
		s.create(1).create(2).lock(2, 1).add(2, EV_COND_WAIT, 7, 0, 1)
		    .line(1, "first").lock(1, 1).add(1, EV_COND_SIGNAL, 7).unlock(1, 1)
		    .add(2, EV_COND_WOKEN, 7, 0, 1).line(2, "last").unlock(2, 1);
		cases.push_back({"signal under the mutex", s,
		    "mutex 1 released by thread 1, taken by thread 2"});
	}
	{
		/* A signal alone orders nothing: the wakeup may be spurious. */
		Script s(3);
		s.create(1).create(2).lock(2, 1).add(2, EV_COND_WAIT, 7, 0, 1)
		    .line(1, "first").add(1, EV_COND_SIGNAL, 7)
		    .add(2, EV_COND_WOKEN, 7, 0, 1).line(2, "last").unlock(2, 1);
		cases.push_back({"signal without the mutex", s, ""});
	}
	{
		/* The waiter's release of the mutex, to the signaller's lock. */
		Script s(3);
		s.create(1).create(2).lock(2, 1).line(2, "first").add(2, EV_COND_WAIT, 7, 0, 1)
		    .lock(1, 1).line(1, "last").unlock(1, 1);
		cases.push_back({"a wait releases its mutex", s,
		    "mutex 1 released by thread 2, taken by thread 1"});
	}
	{
		Script s(3);
		s.add(0, EV_SEM_INIT, 3, 0, 0).create(1).create(2).add(2, EV_SEM_WAIT, 3)
		    .line(1, "first").add(1, EV_SEM_POST, 3).add(2, EV_SEM_WOKEN, 3)
		    .line(2, "last");
		cases.push_back({"a post, then the wait it ends", s,
		    "semaphore 3 posted by thread 1, needed by thread 2"});
	}
	{
		/* Not seen to start at 0: the unit may have been there before. */
		Script s(3);
		s.create(1).create(2).add(2, EV_SEM_WAIT, 3).line(1, "first")
		    .add(1, EV_SEM_POST, 3).add(2, EV_SEM_WOKEN, 3).line(2, "last");
		cases.push_back({"a post, then a wait, the start unknown", s, ""});
	}
	{
		/* Started at 2: the wait took a unit it started with. */
		Script s(3);
		s.add(0, EV_SEM_INIT, 3, 0, 2).create(1).create(2).add(2, EV_SEM_WAIT, 3)
		    .line(1, "first").add(1, EV_SEM_POST, 3).add(2, EV_SEM_WOKEN, 3)
		    .line(2, "last");
		cases.push_back({"a post, then a wait, the count above 0", s, ""});
	}
	{
		/* Either post may have given the unit: neither is forced. */
		Script s(4);
		s.add(0, EV_SEM_INIT, 3, 0, 0).create(1).create(2).create(3)
		    .add(3, EV_SEM_WAIT, 3).line(1, "first").add(1, EV_SEM_POST, 3)
		    .add(2, EV_SEM_POST, 3).add(3, EV_SEM_WOKEN, 3).line(3, "last");
		cases.push_back({"two posts, then a wait", s, ""});
	}
	{
		/* The first wait took a unit the semaphore started with. */
		Script s(3);
		s.create(1).create(2).add(2, EV_SEM_WAIT, 3).add(2, EV_SEM_WOKEN, 3)
		    .line(1, "first").add(1, EV_SEM_POST, 3).line(2, "last");
		cases.push_back({"a wait before any post", s, ""});
	}
	{
		Script s(3);
		s.create(1).create(2).add(2, EV_SEM_WAIT, 3).add(2, EV_SEM_WOKEN, 3, EAGAIN)
		    .line(1, "first").add(1, EV_SEM_POST, 3).line(2, "last");
		cases.push_back({"a failed wait", s, ""});
	}
	{
		Script s(3);
		s.create(1).create(2).line(1, "first").add(1, EV_RWLOCK_LOCKED, 4, 0, 1)
		    .add(1, EV_RWLOCK_UNLOCK, 4).add(2, EV_RWLOCK_LOCKED, 4, 0, 0).line(2, "last");
		cases.push_back({"a writer, then a reader", s,
		    "rwlock 4 released by thread 1, taken by thread 2"});
	}
	{
		Script s(3);
		s.create(1).create(2).line(1, "first").add(1, EV_RWLOCK_LOCKED, 4, 0, 0)
		    .add(1, EV_RWLOCK_UNLOCK, 4).add(2, EV_RWLOCK_LOCKED, 4, 0, 0).line(2, "last");
		cases.push_back({"two readers", s, ""});
	}
	{
		Script s(3);
		s.create(1).create(2).line(1, "first").add(1, EV_RWLOCK_LOCKED, 4, 0, 0)
		    .add(1, EV_RWLOCK_UNLOCK, 4).add(2, EV_RWLOCK_LOCKED, 4, 0, 1).line(2, "last");
		cases.push_back({"a reader, then a writer", s,
		    "rwlock 4 released by thread 1, taken by thread 2"});
	}
	{
		Script s(3);
		s.create(1).create(2).line(1, "first").add(1, EV_MUTEX_TRYLOCK, 1, EBUSY)
		    .lock(2, 1).unlock(2, 1).add(1, EV_MUTEX_TRYLOCK, 1, 0).line(2, "last");
		cases.push_back({"a failed trylock holds nothing", s, ""});
	}
	for (Case &c : cases)
		EXPECT_EQ(why_first_before_last(c.script.run), c.why) << c.name;
}

/* What the count of a semaphore forces, in every run with these lines. */
TEST(Orders, SemaphoreCounts)
{
	/* Ping-pong through two semaphores from 0: every line in its place. */
	Script ping(2);
	ping.add(0, EV_SEM_INIT, 1, 0, 0).add(0, EV_SEM_INIT, 2, 0, 0).create(1);
	for (int i = 1; i <= 3; i++) {
		ping.line(0, "ping " + std::to_string(i)).add(0, EV_SEM_POST, 1)
		    .add(0, EV_SEM_WAIT, 2).add(1, EV_SEM_WAIT, 1).add(1, EV_SEM_WOKEN, 1)
		    .line(1, "pong " + std::to_string(i)).add(1, EV_SEM_POST, 2)
		    .add(0, EV_SEM_WOKEN, 2);
	}
	ping.line(0, "ping 4").join(1);
	EXPECT_TRUE(has_line(written({ping.run}), "threadline: never move, the same place in every "
	    "run with these lines: lines 1-7 (7 of 7)"));
	expect_windows(ping.run, {
	    {"pong 2", "ping 2", "semaphore 1 posted by main, needed by thread 1", "ping 3",
	     "semaphore 2 posted by thread 1, needed by main"},
	});

	/* Started at 1: the second wait needs the first post, the first none. */
	Script one(2);
	one.add(0, EV_SEM_INIT, 1, 0, 1).create(1).add(1, EV_SEM_WAIT, 1).add(1, EV_SEM_WOKEN, 1)
	    .line(1, "took one").line(0, "posting").add(0, EV_SEM_POST, 1).add(1, EV_SEM_WAIT, 1)
	    .add(1, EV_SEM_WOKEN, 1).line(1, "took two").join(1);
	expect_windows(one.run, {
	    {"took one", "", "", "took two", "same thread"},
	    {"took two", "posting", "semaphore 1 posted by main, needed by thread 1", "", ""},
	});

	/* Two posting threads: which post a wait needed is luck, so nothing holds in every run. */
	Script two(4);
	two.add(0, EV_SEM_INIT, 1, 0, 0).create(1).create(2).create(3).line(1, "one posts")
	    .add(1, EV_SEM_POST, 1).line(2, "two posts").add(2, EV_SEM_POST, 1)
	    .add(3, EV_SEM_WAIT, 1).add(3, EV_SEM_WOKEN, 1).add(3, EV_SEM_WAIT, 1)
	    .add(3, EV_SEM_WOKEN, 1).line(3, "took both");
	RunOrders orders = find_orders(two.run);
	const LineWindow &last = orders.lines[place(orders, two.run, "took both") - 1];
	EXPECT_FALSE(last.settled);
	EXPECT_EQ(last.depends, "thread 3 waited on semaphore 1, which more threads use");
	/* In this run both posts were recorded before the second wait. */
	EXPECT_EQ(last.run_after, 2u);
}

/*
 * A signal's handler prints where the signal came: its line is this
 * run's, unordered with its thread, and once a handler is set no later
 * line keeps its place.
 */
TEST(Orders, SignalHandlersLinesStandApart)
{
	Script s(2);
	s.line(0, "start").add(0, EV_SIGNAL_SET, 0, 10).create(1).line(1, "w1")
	    .add(1, EV_SIGNAL_HANDLER, 0, 10).line(1, "handler").add(1, EV_SIGNAL_HANDLED, 0, 10)
	    .line(1, "w2").join(1).line(0, "end");
	expect_windows(s.run, {{"w2", "w1", "same thread", "end", "main joined thread 1"}});
	RunOrders orders = find_orders(s.run);
	const LineWindow &handler = orders.lines[place(orders, s.run, "handler") - 1];
	EXPECT_FALSE(handler.settled);
	EXPECT_EQ(handler.run_after, 1u);
	EXPECT_EQ(handler.run_after_why, "main set the handler of signal 10");
	EXPECT_EQ(handler.run_before, 6u);
	std::string text = written({s.run});
	EXPECT_TRUE(has_line(text, "threadline: never move, the same place in every run with "
	    "these lines: line 1 (1 of 5)")) << text;
	EXPECT_TRUE(has_line(text, "threadline: main set a handler of signal 10: what it prints "
	    "may come at any time after, so that no later line keeps its place")) << text;
}

/*
 * Runs whose threads are numbered otherwise (made by threads that came
 * first in another order) are matched by role; a text that changed is
 * flagged; a claim another run breaks is withdrawn.
 */
TEST(Orders, RunsMatchedByRole)
{
	/* main makes 1 and 2; each makes a child, numbered 3 and 4 as they came. */
	auto nested = [](bool b_first, const std::string &total) {
		Script s(5);
		s.create(1).create(2);
		int a_child = b_first ? 4 : 3, b_child = b_first ? 3 : 4;
		auto make = [&](int parent, int made) {
			s.add(parent, EV_CREATE_BEGIN, made).add(made, EV_THREAD_START)
			    .add(parent, EV_CREATE_END, made);
		};
		if (b_first) {
			make(2, b_child);
			make(1, a_child);
		} else {
			make(1, a_child);
			make(2, b_child);
		}
		s.line(a_child, "child of A").line(b_child, "child of B");
		s.join(a_child).join(b_child).join(1).join(2).line(0, total);
		return s.run;
	};
	::Run first = nested(false, "total 2"), second = nested(true, "total 3");
	/* The recorder names the creators; the script made main the creator of all. */
	for (::Run *run : {&first, &second})
		for (const Event &event : run->events)
			if (event.kind == EV_CREATE_BEGIN)
				run->threads[event.object].creator = event.thread;
	OrdersInRuns held = orders_in_all({first, second});
	EXPECT_EQ(held.role, (std::vector<std::string>{"main.1.1", "main.2.1", "main"}));
	EXPECT_EQ(held.places[1], (std::vector<long>{0, 1, -1}));
	EXPECT_EQ(held.ways, (std::vector<size_t>{1, 1, 2}));
	EXPECT_TRUE(held.held(0, 1));
	std::string text = written({first, second});
	/* Line 3 is not in run 2: what binds the children to it is not withdrawn. */
	EXPECT_EQ(text.find("withdrawn, not so in run 2: before line 3"), std::string::npos) << text;
	EXPECT_NE(text.find("came out 2 ways: a data race?"), std::string::npos) << text;
	EXPECT_TRUE(has_line(text, "threadline: the text of line 3 came out otherwise in another "
	    "run: a data race?")) << text;
	EXPECT_TRUE(has_line(text, "threadline: withdrawn, another run put them elsewhere: line 3"))
	    << text;
}

/* A thread made once its creator's course depended on this run may not be made in another. */
TEST(Orders, ThreadsMadeAfterARace)
{
	Script s(3);
	s.create(1).lock(1, 1).unlock(1, 1).lock(0, 1).unlock(0, 1).create(2).line(2, "made late")
	    .join(2).join(1);
	RunOrders orders = find_orders(s.run);
	const LineWindow &late = orders.lines[place(orders, s.run, "made late") - 1];
	EXPECT_FALSE(late.settled);
	EXPECT_EQ(late.depends, "made by main once what main did depended on this run");
}

TEST(Orders, BarrierRounds)
{
	/* Both threads pass twice: each round orders every arrival before every pass. */
	Script s(3);
	s.create(1).create(2).line(2, "a2").line(1, "a1").add(1, EV_BARRIER_WAIT, 1)
	    .add(2, EV_BARRIER_WAIT, 1).add(2, EV_BARRIER_DONE, 1, PTHREAD_BARRIER_SERIAL_THREAD)
	    .add(1, EV_BARRIER_DONE, 1).line(1, "b1").line(2, "b2")
	    .add(1, EV_BARRIER_WAIT, 1).add(2, EV_BARRIER_WAIT, 1)
	    .add(1, EV_BARRIER_DONE, 1).add(2, EV_BARRIER_DONE, 1, PTHREAD_BARRIER_SERIAL_THREAD)
	    .join(1).join(2);
	expect_windows(s.run, {
	    {"b1", "a1", "same thread", "", ""},
	    {"a2", "", "", "b1", "thread 1 waited at barrier 1 for thread 2"},
	});
	/* Thread 2 was told it came last: what it printed after is this run's. */
	RunOrders orders = find_orders(s.run);
	const LineWindow &b2 = orders.lines[place(orders, s.run, "b2") - 1];
	EXPECT_FALSE(b2.settled);
	EXPECT_EQ(b2.depends, "thread 2 was told it came last to barrier 1");
	EXPECT_EQ(b2.run_after_why, "thread 2 waited at barrier 1 for thread 1");
	EXPECT_TRUE(has_line(written({s.run}), "threadline: in any order within each group, "
	    "and each group in its place: lines 1-2; 3-4"));

	/* Three threads at a barrier of two: who made the round is luck. */
	Script t(4);
	t.create(1).create(2).create(3).line(1, "a1").add(1, EV_BARRIER_WAIT, 1)
	    .add(2, EV_BARRIER_WAIT, 1).add(3, EV_BARRIER_WAIT, 1)
	    .add(2, EV_BARRIER_DONE, 1, PTHREAD_BARRIER_SERIAL_THREAD)
	    .add(1, EV_BARRIER_DONE, 1).line(2, "b2");
	expect_windows(t.run, {{"b2", "", "", "", ""}});
}

TEST(Orders, RunsShowPlacesAndPairsSeenBothWays)
{
	::Run first = two_workers(false).run, second = two_workers(true).run;
	std::string text = written({first, second});
	EXPECT_NE(text.find("\"seen\": the places it took in the 2 runs (\"absent N\": not "
	    "printed in N of them)"), std::string::npos) << text;
	EXPECT_TRUE(has_line(text, "threadline: besides, the same place in all 2 runs: "
	    "lines 2, 5-8")) << text;
	EXPECT_NE(text.find("   3  1       every  3-4      1 main created thread 1"), std::string::npos)
	    << text;
	EXPECT_NE(text.find("   4  2       every  3-4      2 main created thread 2"), std::string::npos)
	    << text;
	EXPECT_TRUE(has_line(text, "threadline: in 2 runs alike: of the 12 free pairs, 1 came in "
	    "both orders, 11 in one order only (could change, not seen to in 2 runs)")) << text;
	EXPECT_TRUE(has_line(text, "    3: 4")) << text;

	/* Runs that were every schedule there is say so. */
	char *explored = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&explored, &size);
	EXPECT_TRUE(write_orders(out, find_orders_of_runs({first, second}, 50000000,
	    "proven in all 2 runs explored")));
	fclose(out);
	EXPECT_TRUE(has_line(std::string(explored, size), "threadline: besides, the same place "
	    "proven in all 2 runs explored: lines 2, 5-8")) << explored;
	free(explored);

	/* A run with other lines is shown, but not compared. */
	Script other(2);
	other.create(1).line(1, "p0").join(1);
	text = written({first, other.run});
	EXPECT_NE(text.find("run 2 printed other lines"), std::string::npos) << text;
	EXPECT_NE(text.find("   1  main    every  1 (absent 1)"), std::string::npos) << text;
}

TEST(Orders, OrdersTheRecorderCouldNotHaveSeenAreErrors)
{
	struct Case {
		const char *name;
		Script script;
		const char *error;
	};
	std::vector<Case> cases;
	{
		/* The worker's line reached the output before main's line ahead of the creation. */
		Script s(2);
		s.add(1, EV_THREAD_START).line(1, "early").line(0, "A").add(0, EV_CREATE_BEGIN, 1)
		    .add(0, EV_CREATE_END, 1).join(1);
		cases.push_back({"a line before its thread was created", s,
		    "run 2: line 2 (main) must come before line 1 (thread 1) but came after it"});
	}
	{
		Script s(3);
		s.create(1).create(2).lock(1, 1).lock(2, 1).unlock(1, 1).unlock(2, 1);
		cases.push_back({"two holders of one mutex", s,
		    "run 2: mutex 1 taken by thread 2 while thread 1 held it"});
	}
	for (Case &c : cases) {
		bool sound = true;
		std::string text = written({two_workers(false).run, c.script.run}, &sound);
		EXPECT_FALSE(sound) << c.name;
		EXPECT_NE(text.find("threadline: error of the recorder: " + std::string(c.error) + "\n"),
		    std::string::npos) << c.name << "\n" << text;
		EXPECT_TRUE(has_line(text, "threadline: the recorder saw lines in an order the "
		    "synchronization forbids")) << c.name;
	}
}

std::string drawn(void (*view)(FILE *, const Model &), const ::Run &run)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&text, &size);
	view(out, build_model({run}, true));
	fclose(out);
	std::string result(text, size);
	free(text);
	return result;
}

/* The picture and the trace events draw the edges and give each line's window. */
TEST(Orders, ViewsShowTheEdgesAndEachWindow)
{
	Script s(3);
	s.create(1).create(2).line(1, "a").lock(1, 1).unlock(1, 1).lock(2, 1).unlock(2, 1)
	    .line(2, "b").join(1).join(2).line(0, "end");
	RunOrders orders = find_orders(s.run);
	std::vector<std::string> kinds;
	for (const OrderEdge &edge : orders.edges)
		kinds.push_back(std::string(edge.kind) + (edge.fixed ? "" : " (this run)") + ": " +
		    edge.what);
	EXPECT_EQ(kinds, (std::vector<std::string>{
	    "create: main created thread 1", "create: main created thread 2",
	    "join: main joined thread 1", "join: main joined thread 2",
	    "mutex (this run): mutex 1 released by thread 1, taken by thread 2"}));
	std::vector<std::string> windows = line_windows(s.run, orders);
	EXPECT_EQ(windows[orders.lines[1].event], "line 2 of the output, depends on this run "
	    "(thread 2 took mutex 1, which other threads take too); in this run after line 1 "
	    "(mutex 1 released by thread 1, taken by thread 2) and before line 3 (main joined "
	    "thread 2)");
	EXPECT_EQ(windows[orders.lines[0].event], "line 1 of the output, in every run with "
	    "these lines before line 3 (main joined thread 1); in this run also before line 2 "
	    "(mutex 1 released by thread 1, taken by thread 2)");

	std::string svg = drawn(write_svg, s.run);
	EXPECT_NE(svg.find("marker-end=\"url(#arrow-fixed)\"><title>main joined thread 2</title>"),
	    std::string::npos);
	EXPECT_NE(svg.find("marker-end=\"url(#arrow-lock)\"><title>mutex 1 released by thread 1, "
	    "taken by thread 2</title>"), std::string::npos);
	EXPECT_NE(svg.find("; " + windows[orders.lines[1].event] + "</title>"), std::string::npos);
	std::string json = drawn(write_json, s.run);
	EXPECT_NE(json.find("\"window\":\"" + windows[orders.lines[2].event] + "\""),
	    std::string::npos) << json;
	/* From the unlock (event 10) to the next lock's acquisition (event 12). */
	EXPECT_NE(json.find("\"ph\":\"s\",\"ts\":10.000,\"pid\":1,\"tid\":1,\"cat\":\"sync\""),
	    std::string::npos) << json;
	EXPECT_NE(json.find("\"ph\":\"f\",\"ts\":12.000,\"pid\":1,\"tid\":2,\"cat\":\"sync\""),
	    std::string::npos) << json;
}

/*
 * The clocks, the windows and every count are a fast form of a plain
 * rule: line a comes before line b if a search along the graph's edges
 * from a reaches b.  Random runs of creations, joins, locks, posts on a
 * semaphore that starts at 0 (one poster, one waiter, so that its count
 * forces an order), a signal's handler and lines, held to that search,
 * with the clocks kept and without.
 */
TEST(Orders, CountsAgreeWithASearchOfTheGraph)
{
	unsigned seed = 7;
	auto next = [&seed](unsigned below) {
		seed = seed * 1103515245 + 12345;
		return (seed >> 16) % below;
	};
	for (int trial = 0; trial < 200; trial++) {
		int threads = 2 + next(6);
		Script s(threads);
		std::vector<int> state(threads, 0);	/* made, ended, joined */
		std::vector<int> holder(3, -1);
		int posts = 0, waits = 0, in_handler = -1;
		state[0] = 1;
		s.add(0, EV_SEM_INIT, 9, 0, 0);
		for (int step = 0; step < 200; step++) {
			int t = next(threads), what = next(14);
			bool holds = false;
			for (int m = 0; m < 3; m++)
				holds = holds || holder[m] == t;
			if (state[t] != 1)
				continue;
			if (in_handler >= 0 && t == in_handler && what < 4) {
				s.add(t, EV_SIGNAL_HANDLED, 0, 10);
				in_handler = -1;
			} else if (t == 0 && what == 0) {
				for (int u = 1; u < threads; u++)
					if (state[u] == 0) {
						s.create(u);
						state[u] = 1;
						break;
					}
			} else if (t == 0 && what == 1) {
				for (int u = 1; u < threads; u++)
					if (state[u] == 2) {
						s.add(0, EV_JOIN_END, u);
						state[u] = 3;
						break;
					}
			} else if (t != 0 && what == 2 && !holds && in_handler != t) {
				s.add(t, EV_THREAD_RETURN);
				state[t] = 2;
			} else if (what < 7 && in_handler != t) {
				int m = next(3);
				if (holder[m] < 0) {
					s.add(t, EV_MUTEX_LOCKED, m + 1);
					holder[m] = t;
				} else if (holder[m] == t) {
					s.add(t, EV_MUTEX_UNLOCK, m + 1);
					holder[m] = -1;
				}
			} else if (what == 7 && t == 1 && in_handler != t) {
				s.add(1, EV_SEM_POST, 9);
				posts++;
			} else if (what == 8 && t == 2 && waits < posts && in_handler != t) {
				s.add(2, EV_SEM_WAIT, 9).add(2, EV_SEM_WOKEN, 9);
				waits++;
			} else if (what == 9 && in_handler < 0 && t != 0) {
				s.add(t, EV_SIGNAL_HANDLER, 0, 10);
				in_handler = t;
			} else if (what == 10) {
				s.add(t, EV_SIGNAL_SET, 0, 10);
			} else {
				s.line(t, "x");
			}
		}
		Graph graph = build_graph(s.run);
		Lines lines = find_lines(s.run);
		settle_lines(graph, lines);
		ASSERT_TRUE(graph.faults.empty());
		std::vector<std::vector<uint32_t>> out(graph.nodes());
		for (size_t e = 0; e < graph.events; e++)
			if (graph.previous[e] >= 0)
				out[graph.previous[e]].push_back(e);
		for (bool fixed_only : {true, false}) {
			Relation relation, sparse;
			std::string error;
			ASSERT_TRUE(relate(graph, lines, fixed_only, relation, error));
			ASSERT_TRUE(relate(graph, lines, fixed_only, sparse, error, 0));
			EXPECT_TRUE(sparse.clock.empty());
			std::vector<std::vector<uint32_t>> along = out;
			for (const Edge &edge : graph.edges)
				if (edge.fixed || !fixed_only)
					along[edge.from].push_back(edge.to);
			auto reach = [&](uint32_t from) {
				std::vector<bool> reached(graph.nodes(), false);
				std::vector<uint32_t> stack{from};
				while (!stack.empty()) {
					uint32_t node = stack.back();
					stack.pop_back();
					for (uint32_t to : along[node])
						if (!reached[to]) {
							reached[to] = true;
							stack.push_back(to);
						}
				}
				return reached;
			};
			size_t count = lines.size();
			std::vector<std::vector<bool>> before(count, std::vector<bool>(count));
			for (size_t a = 0; a < count; a++) {
				std::vector<bool> reached = reach(lines.event[a]);
				for (size_t b = 0; b < count; b++)
					before[a][b] = a != b && reached[lines.event[b]];
			}
			std::vector<uint32_t> ended(count, 0);
			for (long last : graph.last_event) {
				if (last < 0)
					continue;
				std::vector<bool> reached = reach(last);
				for (size_t b = 0; b < count; b++)
					ended[b] += reached[lines.event[b]];
			}
			std::set<std::pair<uint32_t, uint32_t>> ordered;
			for (size_t a = 0; a < count; a++)
				for (size_t b = 0; b < count; b++)
					if (before[a][b] && lines.column[a] != lines.column[b] &&
					    b == lines.of_column[lines.column[b]].back()) {
						ordered.insert({lines.column[a], lines.column[b]});
						ordered.insert({lines.column[b], lines.column[a]});
					}
			for (const Relation *found : {&relation, &sparse}) {
				for (size_t b = 0; b < count; b++) {
					long last_before = -1, first_after = count;
					uint32_t predecessors = 0, settled = 0, first_free = b;
					for (size_t a = 0; a < count; a++) {
						if (found == &relation) {
							ASSERT_EQ(relation.before(lines, a, b), before[a][b])
							    << trial;
						}
						if (before[a][b]) {
							last_before = std::max<long>(last_before, a);
							predecessors++;
							settled += lines.settled(a);
						} else if (a != b && a < first_free) {
							first_free = a;
						}
						if (before[b][a])
							first_after = std::min<long>(first_after, a);
					}
					EXPECT_EQ(window_of(lines, *found, b).after, last_before) << trial;
					EXPECT_EQ(window_of(lines, *found, b).before, first_after) << trial;
					EXPECT_EQ(found->predecessors[b], predecessors) << trial;
					EXPECT_EQ(found->settled_predecessors[b], settled) << trial;
					EXPECT_EQ(found->ends_before[b], ended[b]) << trial << " line " << b;
					EXPECT_EQ(found->first_free[b], first_free) << trial << " line " << b;
				}
				std::set<std::pair<uint32_t, uint32_t>> with;
				for (uint32_t c = 0; c < found->ordered_with.size(); c++)
					for (uint32_t d : found->ordered_with[c])
						with.insert({c, d});
				EXPECT_EQ(with, ordered) << trial;
			}
			EXPECT_TRUE(order_faults(lines, relation).empty()) << trial;
		}
	}
}

/*
 * More lines of more threads than may be compared pair by pair between
 * runs: the same table and counts, and no comparison of pairs.
 */
TEST(Orders, TooManyToCompare)
{
	::Run first = two_workers(false).run, second = two_workers(true).run;
	char *text = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&text, &size);
	EXPECT_TRUE(write_orders(out, find_orders_of_runs({first, second}, 20)));
	fclose(out);
	std::string limited(text, size);
	free(text);
	std::string counted = written({first, second});
	size_t limited_end = limited.find("threadline: so many lines");
	size_t counted_end = counted.find("threadline: in 2 runs alike");
	ASSERT_NE(counted_end, std::string::npos) << counted;
	EXPECT_EQ(limited.substr(0, limited_end), counted.substr(0, counted_end));
	EXPECT_TRUE(has_line(limited, "threadline: so many lines are not compared pair by pair "
	    "between the runs; each run was checked against its own events")) << limited;
	EXPECT_TRUE(has_line(limited, "threadline: never move, the same place in every run with "
	    "these lines: lines 1, 9-10 (3 of 10)")) << limited;

	/* A fault is found all the same. */
	Script s(2);
	s.add(1, EV_THREAD_START).line(1, "early").line(0, "A").add(0, EV_CREATE_BEGIN, 1)
	    .add(0, EV_CREATE_END, 1).join(1);
	out = open_memstream(&text, &size);
	EXPECT_FALSE(write_orders(out, find_orders_of_runs({s.run}, 2)));
	fclose(out);
	EXPECT_NE(std::string(text, size).find("threadline: error of the recorder: run 1: line 2 "
	    "(main) must come before line 1 (thread 1) but came after it"), std::string::npos);
	free(text);
}

/*
 * markboard's shape at 1024 lists: 4096 lines of 1025 threads, each
 * worker created after the previous creation line and joined in order.
 */
TEST(Orders, ThousandThreadsInAFewSeconds)
{
	const int workers = 1024;
	Script s(workers + 1);
	for (int t = 1; t <= workers; t++) {
		s.add(0, EV_CREATE_BEGIN, t).add(t, EV_THREAD_START).line(t, "file " + std::to_string(t))
		    .add(0, EV_CREATE_END, t).line(0, "created " + std::to_string(t));
	}
	for (int t = 1; t <= workers; t++)
		s.line(t, "done " + std::to_string(t)).add(t, EV_THREAD_RETURN);
	for (int t = 1; t <= workers; t++)
		s.add(0, EV_JOIN_BEGIN, t).add(0, EV_JOIN_END, t).line(0, "joined " + std::to_string(t));
	auto start = std::chrono::steady_clock::now();
	std::string text = written({s.run});
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
	    .count();
	EXPECT_LT(seconds, 5.0);
	expect_windows(s.run, {
	    {"done 512", "file 512", "same thread", "joined 512", "main joined thread 512"},
	    {"created 1024", "created 1023", "same thread", "joined 1", "same thread"},
	});
	EXPECT_TRUE(has_line(text, "threadline: may come in any order among themselves: "
	    "the 2048 lines of threads 1-1024, each thread's own in order")) << seconds;
}

} // namespace
