/*
 * The happens-before relation of a run, by vector clocks over the
 * printed lines only: a clock has one count per thread that printed,
 * and is kept for each thread as it goes and for each line, never for
 * every event, so that 1024 printing threads and 10^5 events fit in
 * some tens of MB.
 */
#include "model/happens.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <pthread.h>
#include <queue>
#include <unordered_map>

namespace {

void add_edge(Graph &graph, size_t from, size_t to, EdgeKind kind, bool fixed,
    uint64_t object)
{
	graph.edges.push_back({(uint32_t)from, (uint32_t)to, kind, fixed, object});
}

/* A woken wait took its mutex back, even when it timed out. */
bool retakes_mutex(int result)
{
	return result == 0 || result == ETIMEDOUT || result == EOWNERDEAD;
}

/* The mutex an event takes; false if it takes none. */
bool acquires_mutex(const Event &event, uint64_t &mutex)
{
	switch (event.kind) {
	case EV_MUTEX_LOCKED:
	case EV_MUTEX_TRYLOCK:
		mutex = event.object;
		return event.result == 0 || event.result == EOWNERDEAD;
	case EV_COND_WOKEN:
		mutex = event.other;
		return retakes_mutex(event.result);
	default:
		return false;
	}
}

/* The mutex event e releases; false if it releases none. */
bool releases_mutex(const Run &run, const std::vector<int32_t> &next, size_t e,
    uint64_t &mutex)
{
	const Event &event = run.events[e];

	switch (event.kind) {
	case EV_MUTEX_UNLOCK:
		mutex = event.object;
		return event.result == 0;
	case EV_COND_WAIT:
		/* A wait that failed at once (not the owner) released nothing. */
		mutex = event.other;
		return next[e] < 0 || run.events[next[e]].kind != EV_COND_WOKEN ||
		    retakes_mutex(run.events[next[e]].result);
	default:
		return false;
	}
}

struct MutexState {
	int32_t holder = -1;
	uint32_t depth = 0;
	long last_release = -1;
};

void mutex_edges(Graph &graph, const std::vector<int32_t> &next)
{
	const Run &run = *graph.run;
	std::unordered_map<uint64_t, MutexState> mutexes;

	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		uint64_t mutex;
		if (acquires_mutex(event, mutex)) {
			MutexState &state = mutexes[mutex];
			if (state.holder == event.thread) {
				state.depth++;	/* a recursive mutex */
				continue;
			}
			if (state.holder >= 0 && event.result != EOWNERDEAD && run.dropped == 0)
				graph.faults.push_back("mutex " + std::to_string(mutex) +
				    " taken by " + thread_name(event.thread) + " while " +
				    thread_name(state.holder) + " held it");
			if (state.last_release >= 0 &&
			    run.events[state.last_release].thread != event.thread)
				add_edge(graph, state.last_release, e, EDGE_MUTEX, false, mutex);
			state.holder = event.thread;
			state.depth = 1;
		} else if (releases_mutex(run, next, e, mutex)) {
			MutexState &state = mutexes[mutex];
			if (state.holder == event.thread && event.kind == EV_MUTEX_UNLOCK &&
			    --state.depth > 0)
				continue;
			state.holder = -1;
			state.depth = 0;
			state.last_release = e;
		}
	}
}

struct RwlockState {
	long last_write_release = -1;
	std::vector<uint32_t> read_releases;	/* since the last write acquisition */
	std::unordered_map<int32_t, std::vector<bool>> held;	/* per thread: write? */
};

void rwlock_edges(Graph &graph)
{
	const Run &run = *graph.run;
	std::unordered_map<uint64_t, RwlockState> rwlocks;

	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind == EV_RWLOCK_LOCKED && event.result == 0) {
			RwlockState &state = rwlocks[event.object];
			bool write = event.other != 0;
			long last = state.last_write_release;
			if (last >= 0 && run.events[last].thread != event.thread)
				add_edge(graph, last, e, EDGE_RWLOCK, false, event.object);
			if (write) {
				for (uint32_t release : state.read_releases)
					if (run.events[release].thread != event.thread)
						add_edge(graph, release, e, EDGE_RWLOCK, false,
						    event.object);
				state.read_releases.clear();
			}
			state.held[event.thread].push_back(write);
		} else if (event.kind == EV_RWLOCK_UNLOCK && event.result == 0) {
			RwlockState &state = rwlocks[event.object];
			std::vector<bool> &held = state.held[event.thread];
			/* A release of a hold the recorder never saw orders nothing. */
			if (held.empty())
				continue;
			if (held.back())
				state.last_write_release = e;
			else
				state.read_releases.push_back(e);
			held.pop_back();
		}
	}
}

/*
 * A post is recorded just before it is made, a wait just after it took
 * its unit.  Of a semaphore whose count started at k (sem_init seen),
 * the n-th wait to take a unit needed n - k posts made before it:
 * - in every run with these lines, when one thread alone posts: a
 *   thread's m-th wait is at least the m-th of all, so it comes after
 *   that thread's (m - k)-th post (posts and waits are made in the
 *   semaphore's one order, each wait after every post before it);
 * - in this run, when exactly n - k posts were recorded before the
 *   n-th wait: those were all made before it.
 * A semaphore made before it was watched claims no order.
 */
void semaphore_edges(Graph &graph)
{
	const Run &run = *graph.run;
	struct Use {
		bool known = false;
		long start = 0;
		std::vector<uint32_t> posts, waits;
	};
	std::unordered_map<uint64_t, Use> semaphores;
	std::vector<uint64_t> order_of_use;

	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		bool wait = (event.kind == EV_SEM_WOKEN || event.kind == EV_SEM_TRYWAIT) &&
		    event.result == 0;
		if (event.kind != EV_SEM_INIT && event.kind != EV_SEM_POST && !wait)
			continue;
		if (semaphores.find(event.object) == semaphores.end())
			order_of_use.push_back(event.object);
		Use &use = semaphores[event.object];
		if (event.kind == EV_SEM_INIT) {
			if (event.result != 0)
				continue;
			/* A count set again: what came before is another use. */
			use = Use();
			use.known = true;
			use.start = (long)event.other;
		} else if (event.kind == EV_SEM_POST) {
			use.posts.push_back(e);
		} else {
			use.waits.push_back(e);
		}
	}
	for (uint64_t object : order_of_use) {
		Use &use = semaphores[object];
		if (!use.known)
			continue;
		int32_t poster = -1;
		bool one_poster = true;
		for (uint32_t post : use.posts) {
			int32_t thread = run.events[post].thread;
			one_poster = one_poster && (poster < 0 || poster == thread) &&
			    !graph.in_handler[post];
			poster = thread;
		}
		std::unordered_map<int32_t, long> taken;	/* per waiting thread */
		size_t recorded = 0;	/* posts recorded before the wait */
		for (size_t n = 0; n < use.waits.size(); n++) {
			uint32_t wait = use.waits[n];
			int32_t thread = run.events[wait].thread;
			long m = ++taken[thread];
			while (recorded < use.posts.size() && use.posts[recorded] < wait)
				recorded++;
			long needed = m - use.start;
			if (one_poster && needed > 0 && (size_t)needed <= use.posts.size() &&
			    poster != thread && !graph.in_handler[wait]) {
				add_edge(graph, use.posts[needed - 1], wait, EDGE_SEMAPHORE, true,
				    object);
				continue;
			}
			if ((long)recorded != (long)(n + 1) - use.start || recorded == 0)
				continue;
			/* Each posting thread's latest post among them. */
			std::unordered_map<int32_t, uint32_t> latest;
			for (size_t i = 0; i < recorded; i++)
				latest[run.events[use.posts[i]].thread] = use.posts[i];
			for (auto &entry : latest)
				if (entry.first != thread)
					add_edge(graph, entry.second, wait, EDGE_SEMAPHORE, false, object);
		}
	}
}

/*
 * Per thread, the first event whose outcome this run's timing decided:
 * a mutex or read-write lock taken that another thread takes too (who
 * came first, and so what each found under it, is luck), a failed try
 * or timed wait, a condition variable's wakeup, a wait on a semaphore
 * that more than one thread posts or waits on.
 */
void find_unsettled(Graph &graph, int32_t threads)
{
	const Run &run = *graph.run;
	std::unordered_map<uint64_t, int32_t> mutex_user, rwlock_user, sem_poster, sem_waiter;
	std::unordered_map<uint64_t, bool> mutex_shared, rwlock_shared, sem_shared;
	auto note = [](std::unordered_map<uint64_t, int32_t> &user,
	    std::unordered_map<uint64_t, bool> &shared, uint64_t object, int32_t thread) {
		auto found = user.find(object);
		if (found == user.end())
			user.emplace(object, thread);
		else if (found->second != thread)
			shared[object] = true;
	};
	std::unordered_map<uint64_t, bool> sem_known;
	for (const Event &event : run.events) {
		switch (event.kind) {
		case EV_MUTEX_LOCKED: case EV_MUTEX_TRYLOCK:
			note(mutex_user, mutex_shared, event.object, event.thread);
			break;
		case EV_COND_WOKEN:
			note(mutex_user, mutex_shared, event.other, event.thread);
			break;
		case EV_RWLOCK_LOCKED:
			note(rwlock_user, rwlock_shared, event.object, event.thread);
			break;
		case EV_SEM_INIT:
			sem_known.emplace(event.object, event.result == 0);
			break;
		case EV_SEM_POST:
			sem_known.emplace(event.object, false);
			note(sem_poster, sem_shared, event.object, event.thread);
			break;
		case EV_SEM_WAIT: case EV_SEM_TRYWAIT:
			sem_known.emplace(event.object, false);
			note(sem_waiter, sem_shared, event.object, event.thread);
			break;
		default:
			break;
		}
	}
	graph.unsettled_at.assign(threads, -1);
	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		bool racy = false;
		switch (event.kind) {
		case EV_MUTEX_LOCKED:
		case EV_MUTEX_TRYLOCK:
			racy = event.result != 0 || mutex_shared.count(event.object);
			break;
		case EV_COND_WOKEN:
		case EV_SEM_TRYWAIT:
			racy = true;
			break;
		case EV_RWLOCK_LOCKED:
			racy = event.result != 0 || rwlock_shared.count(event.object);
			break;
		case EV_SEM_WOKEN:
			racy = event.result != 0 || sem_shared.count(event.object) ||
			    !sem_known[event.object];
			break;
		case EV_BARRIER_DONE:
			/* Which thread is told it came last is luck. */
			racy = event.result != 0;
			break;
		default:
			break;
		}
		int32_t thread = event.thread;
		if (thread < 0 || thread >= threads || graph.in_handler[e])
			continue;
		if (racy && graph.unsettled_at[thread] < 0)
			graph.unsettled_at[thread] = e;
		/* A thread made once its creator depended on this run may not be made in another. */
		if (event.kind == EV_CREATE_BEGIN && event.object < (uint64_t)threads &&
		    graph.unsettled_at[thread] >= 0 && graph.unsettled_at[event.object] < 0)
			graph.unsettled_at[event.object] = e;
	}
}

/*
 * A barrier's rounds are known for certain when every thread that used
 * it passed it equally often and each round released them all: then
 * round i is every thread's i-th wait.  Otherwise (more threads than
 * the barrier's count, a run cut short) no order is claimed for it.
 */
void barrier_edges(Graph &graph)
{
	const Run &run = *graph.run;
	struct Use {
		std::unordered_map<int32_t, std::vector<uint32_t>> waits, passes;
		long serial = 0, passed = 0;
		bool broken = false;
	};
	std::unordered_map<uint64_t, Use> barriers;
	std::vector<uint64_t> order_of_use;

	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind != EV_BARRIER_WAIT && event.kind != EV_BARRIER_DONE)
			continue;
		if (barriers.find(event.object) == barriers.end())
			order_of_use.push_back(event.object);
		Use &use = barriers[event.object];
		if (event.kind == EV_BARRIER_WAIT) {
			use.waits[event.thread].push_back(e);
		} else if (event.result == 0 || event.result == PTHREAD_BARRIER_SERIAL_THREAD) {
			use.passes[event.thread].push_back(e);
			use.passed++;
			use.serial += event.result == PTHREAD_BARRIER_SERIAL_THREAD;
		} else {
			use.broken = true;
		}
	}
	for (uint64_t object : order_of_use) {
		Use &use = barriers[object];
		long threads = use.waits.size();
		if (use.broken || use.serial == 0 || use.passed != use.serial * threads)
			continue;
		bool even = true;
		for (auto &entry : use.waits) {
			const auto &passes = use.passes[entry.first];
			even = even && (long)passes.size() == use.serial &&
			    entry.second.size() == passes.size();
		}
		if (!even)
			continue;
		for (long round = 0; round < use.serial; round++) {
			size_t node = graph.events + graph.round_object.size();
			graph.round_object.push_back(object);
			for (auto &entry : use.waits)
				add_edge(graph, entry.second[round], node, EDGE_BARRIER, true, object);
			for (auto &entry : use.passes)
				add_edge(graph, node, entry.second[round], EDGE_BARRIER, true, object);
		}
	}
}

} // namespace

namespace {

/* Per thread: its first and last event outside a handler, and where it was created. */
struct ThreadEnds {
	std::vector<long> first, last, creation;
};

/*
 * Chains each thread's events (Graph::previous), a handler's run apart
 * from the rest of its thread; next[e] is the inverse.
 */
ThreadEnds chain_events(Graph &graph, int32_t threads, std::vector<int32_t> &next)
{
	const Run &run = *graph.run;
	size_t count = run.events.size();
	ThreadEnds ends;
	ends.first.assign(threads, -1);
	ends.last.assign(threads, -1);
	ends.creation.assign(threads, -1);
	std::vector<long> &first = ends.first, &last = ends.last;
	/* Per thread, the handlers it is in: where each was entered from. */
	std::vector<std::vector<long>> interrupted(threads);
	next.assign(count, -1);
	graph.previous.assign(count, -1);
	graph.in_handler.assign(count, 0);
	for (size_t e = 0; e < count; e++) {
		const Event &event = run.events[e];
		int32_t thread = event.thread;
		if (thread < 0)
			continue;
		if (event.kind == EV_SIGNAL_SET && graph.handler_set < 0)
			graph.handler_set = e;
		if (event.kind == EV_SIGNAL_HANDLER) {
			interrupted[thread].push_back(last[thread]);
			last[thread] = -1;
		}
		bool handler = !interrupted[thread].empty();
		graph.in_handler[e] = handler;
		graph.previous[e] = last[thread];
		if (last[thread] >= 0)
			next[last[thread]] = e;
		else if (!handler && first[thread] < 0)
			first[thread] = e;
		last[thread] = e;
		if (event.kind == EV_SIGNAL_HANDLED && handler) {
			last[thread] = interrupted[thread].back();
			interrupted[thread].pop_back();
		}
		if (event.kind == EV_CREATE_BEGIN && event.object < (uint64_t)threads &&
		    ends.creation[event.object] < 0 && !handler)
			ends.creation[event.object] = e;
	}
	/* A handler never left (a long jump out of it): the thread goes on in it. */
	for (int32_t thread = 0; thread < threads; thread++)
		if (!interrupted[thread].empty())
			last[thread] = interrupted[thread].front();
	return ends;
}

/* The edges of the program's own threads: creations, joins, handlers set. */
void thread_edges(Graph &graph, int32_t threads, const ThreadEnds &ends)
{
	const Run &run = *graph.run;
	/* A handler runs only once it was set. */
	std::unordered_map<int32_t, long> first_set;
	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind == EV_SIGNAL_SET)
			first_set.emplace(event.result, e);
		else if (event.kind == EV_SIGNAL_HANDLER && first_set.count(event.result) &&
		    run.events[first_set[event.result]].thread >= 0)
			add_edge(graph, first_set[event.result], e, EDGE_SIGNAL, true, event.result);
	}
	graph.last_event = ends.last;
	graph.creation.assign(threads, -1);
	graph.joined.assign(threads, -1);
	for (int32_t thread = 0; thread < threads; thread++) {
		long begin = ends.creation[thread];
		if (begin >= 0 && ends.first[thread] >= 0 && run.events[begin].thread != thread) {
			graph.creation[thread] = graph.edges.size();
			add_edge(graph, begin, ends.first[thread], EDGE_CREATE, true, thread);
		}
	}
	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind != EV_JOIN_END || event.result != 0 ||
		    event.object >= (uint64_t)threads || graph.in_handler[e])
			continue;
		long end = ends.last[event.object];
		if (end < 0 || (uint64_t)event.thread == event.object)
			continue;
		if (graph.joined[event.object] < 0)
			graph.joined[event.object] = graph.edges.size();
		add_edge(graph, end, e, EDGE_JOIN, true, event.object);
	}
}

/* Graph::in_begin and in_edges, from the edges. */
void index_edges(Graph &graph)
{
	size_t nodes = graph.nodes();
	graph.in_begin.assign(nodes + 1, 0);
	for (const Edge &edge : graph.edges)
		graph.in_begin[edge.to + 1]++;
	for (size_t n = 0; n < nodes; n++)
		graph.in_begin[n + 1] += graph.in_begin[n];
	graph.in_edges.resize(graph.edges.size());
	std::vector<uint32_t> fill(graph.in_begin.begin(), graph.in_begin.end() - 1);
	for (size_t i = 0; i < graph.edges.size(); i++)
		graph.in_edges[fill[graph.edges[i].to]++] = i;
}

} // namespace

Graph build_graph(const Run &run)
{
	Graph graph;
	int32_t threads = (int32_t)run.threads.size();

	graph.run = &run;
	graph.events = run.events.size();
	/*
	 * Threads are numbered as they are met, each creation with an event
	 * of its own, so no number is beyond the count of events: a larger
	 * one (a saved run or a transport spoilt) names no thread.
	 */
	uint64_t most = run.events.size();
	for (const Event &event : run.events) {
		threads = std::max(threads, event.thread + 1);
		if (event.kind == EV_CREATE_BEGIN && event.object <= most)
			threads = std::max(threads, (int32_t)event.object + 1);
	}
	std::vector<int32_t> next;
	ThreadEnds ends = chain_events(graph, threads, next);
	thread_edges(graph, threads, ends);
	barrier_edges(graph);
	mutex_edges(graph, next);
	rwlock_edges(graph);
	semaphore_edges(graph);
	find_unsettled(graph, threads);
	index_edges(graph);
	return graph;
}

Lines find_lines(const Run &run)
{
	Lines lines;
	std::vector<int32_t> printing;
	std::unordered_map<int32_t, uint32_t> count;

	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind != EV_LINE)
			continue;
		if (count.find(event.thread) == count.end())
			printing.push_back(event.thread);
		lines.event.push_back(e);
		lines.thread.push_back(event.thread);
		lines.index.push_back(count[event.thread]++);
	}
	std::sort(printing.begin(), printing.end());
	std::unordered_map<int32_t, uint32_t> column_of;
	for (size_t c = 0; c < printing.size(); c++)
		column_of[printing[c]] = c;
	lines.column_thread = printing;
	lines.of_column.resize(printing.size());
	for (size_t l = 0; l < lines.size(); l++) {
		uint32_t column = column_of[lines.thread[l]];
		lines.column.push_back(column);
		lines.of_column[column].push_back(l);
	}
	return lines;
}

void settle_lines(const Graph &graph, Lines &lines)
{
	/*
	 * A column's lines must follow each other: a handler's lines are a
	 * column of their own, after their thread's.
	 */
	std::vector<long> entry_of(lines.size(), -1);
	bool handlers = false;
	for (size_t l = 0; l < lines.size(); l++) {
		uint32_t event = lines.event[l];
		if (graph.in_handler[event]) {
			long entry = event;
			while (graph.previous[entry] >= 0)
				entry = graph.previous[entry];
			entry_of[l] = entry;
			handlers = true;
		}
	}
	if (handlers) {
		std::map<std::pair<int32_t, long>, uint32_t> column_of;
		for (size_t l = 0; l < lines.size(); l++)
			column_of.emplace(std::make_pair(lines.thread[l], entry_of[l]), 0);
		lines.column_thread.clear();
		for (auto &entry : column_of) {
			entry.second = lines.column_thread.size();
			lines.column_thread.push_back(entry.first.first);
		}
		lines.of_column.assign(column_of.size(), {});
		for (size_t l = 0; l < lines.size(); l++) {
			uint32_t column = column_of[{lines.thread[l], entry_of[l]}];
			lines.column[l] = column;
			lines.index[l] = lines.of_column[column].size();
			lines.of_column[column].push_back(l);
		}
	}

	lines.unsettled_by.assign(lines.size(), -1);
	for (size_t l = 0; l < lines.size(); l++) {
		uint32_t event = lines.event[l];
		int32_t thread = lines.thread[l];
		if (entry_of[l] >= 0) {
			/* The handler's entry names the signal. */
			lines.unsettled_by[l] = entry_of[l];
		} else if (thread >= 0 && (size_t)thread < graph.unsettled_at.size() &&
		    graph.unsettled_at[thread] >= 0 && graph.unsettled_at[thread] < (long)event) {
			lines.unsettled_by[l] = graph.unsettled_at[thread];
		}
	}
}

std::string unsettled_words(const Run &run, const Lines &lines, size_t line)
{
	if (lines.settled(line))
		return "";
	const Event &event = run.events[lines.unsettled_by[line]];
	std::string who = thread_name(event.thread), object = std::to_string(event.object);
	switch (event.kind) {
	case EV_SIGNAL_HANDLER:
		return "printed by a handler of signal " + std::to_string(event.result) +
		    ", which may run at any time";
	case EV_MUTEX_LOCKED:
		if (event.result != 0)
			return who + "'s wait for mutex " + object + " failed";
		return who + " took mutex " + object + ", which other threads take too";
	case EV_MUTEX_TRYLOCK:
		return who + " tried mutex " + object;
	case EV_COND_WOKEN:
		return who + " woke from condition variable " + object;
	case EV_RWLOCK_LOCKED:
		return who + " took rwlock " + object + ", which other threads take too";
	case EV_SEM_TRYWAIT:
		return who + " tried semaphore " + object;
	case EV_SEM_WOKEN:
		return who + " waited on semaphore " + object + ", which more threads use";
	case EV_BARRIER_DONE:
		return who + " was told it came last to barrier " + object;
	case EV_CREATE_BEGIN:
		return "made by " + who + " once what " + who + " did depended on this run";
	default:
		return who + " " + event_name((EventKind)event.kind);
	}
}

namespace {

/*
 * Counts by key, zero for a key never raised: a few in a sorted
 * vector, and past that in an array as long as the keys, with the list
 * of those present, so that most clocks take a few words and the one
 * that learns of every thread (main's, that joins them) one array.
 */
class Counts {
public:
	explicit Counts(size_t keys = 0) : keys_(keys) {}

	uint32_t get(uint32_t key) const
	{
		if (!many_.empty())
			return many_[key];
		auto at = std::lower_bound(few_.begin(), few_.end(), std::make_pair(key, 0u));
		return at != few_.end() && at->first == key ? at->second : 0;
	}

	/* Raises key's count to value, if below; the count it had. */
	uint32_t raise(uint32_t key, uint32_t value)
	{
		if (!many_.empty()) {
			uint32_t had = many_[key];
			if (had == 0 && value > 0)
				present_.push_back(key);
			many_[key] = std::max(had, value);
			return had;
		}
		auto at = std::lower_bound(few_.begin(), few_.end(), std::make_pair(key, 0u));
		if (at != few_.end() && at->first == key) {
			uint32_t had = at->second;
			at->second = std::max(had, value);
			return had;
		}
		if (value == 0)
			return 0;
		few_.insert(at, {key, value});
		if (few_.size() > 32) {
			many_.assign(keys_, 0);
			for (const auto &entry : few_) {
				many_[entry.first] = entry.second;
				present_.push_back(entry.first);
			}
			std::vector<std::pair<uint32_t, uint32_t>>().swap(few_);
		}
		return 0;
	}

	size_t size() const { return many_.empty() ? few_.size() : present_.size(); }

	/* visit(key, count) for each key raised above 0. */
	template <typename Visit>
	void each(Visit &&visit) const
	{
		if (many_.empty())
			for (const auto &entry : few_)
				visit(entry.first, entry.second);
		else
			for (uint32_t key : present_)
				visit(key, many_[key]);
	}

private:
	size_t keys_;
	std::vector<std::pair<uint32_t, uint32_t>> few_;
	std::vector<uint32_t> many_, present_;
};

/*
 * A clock: per column, how many of its lines were seen; the threads
 * whose end was seen; and, kept as it changes, the sums the relation
 * needs.  The first line not seen is found from a heap of each seen
 * column's next line and a walk over the columns in the order of their
 * first line, for those not seen at all.
 */
struct Clock {
	Counts seen, ended;
	uint64_t lines = 0, settled = 0;
	std::vector<std::pair<uint32_t, uint32_t>> next_lines;	/* (line, column), a min-heap */
	uint32_t walk = 0;
	Clock(size_t columns = 0, size_t threads = 0) : seen(columns), ended(threads) {}
};

using LineAt = std::pair<uint32_t, uint32_t>;

struct Counting {
	const Lines &lines;
	std::vector<std::vector<uint32_t>> settled_prefix;	/* per column, per count */
	std::vector<uint32_t> by_first;	/* the columns by their first line */

	explicit Counting(const Lines &of) : lines(of)
	{
		size_t columns = lines.of_column.size();
		settled_prefix.resize(columns);
		for (size_t c = 0; c < columns; c++) {
			const auto &own = lines.of_column[c];
			settled_prefix[c].assign(own.size() + 1, 0);
			for (size_t i = 0; i < own.size(); i++)
				settled_prefix[c][i + 1] = settled_prefix[c][i] + lines.settled(own[i]);
			by_first.push_back(c);
		}
		std::sort(by_first.begin(), by_first.end(), [&](uint32_t a, uint32_t b) {
			return lines.of_column[a].front() < lines.of_column[b].front();
		});
	}

	void raise(Clock &clock, uint32_t column, uint32_t count)
	{
		uint32_t have = clock.seen.raise(column, count);
		if (count <= have)
			return;
		clock.lines += count - have;
		clock.settled += settled_prefix[column][count] - settled_prefix[column][have];
		const auto &own = lines.of_column[column];
		if (count < own.size()) {
			clock.next_lines.push_back({own[count], column});
			std::push_heap(clock.next_lines.begin(), clock.next_lines.end(),
			    std::greater<LineAt>());
		}
	}

	void merge(Clock &into, const Clock &from)
	{
		from.seen.each([&](uint32_t column, uint32_t count) { raise(into, column, count); });
		from.ended.each([&](uint32_t thread, uint32_t) { into.ended.raise(thread, 1); });
	}

	/* The first line of the output that the clock has not seen. */
	uint32_t first_unseen(Clock &clock)
	{
		while (!clock.next_lines.empty()) {
			LineAt top = clock.next_lines.front();
			uint32_t have = clock.seen.get(top.second);
			const auto &own = lines.of_column[top.second];
			if (have < own.size() && own[have] == top.first)
				break;
			std::pop_heap(clock.next_lines.begin(), clock.next_lines.end(),
			    std::greater<LineAt>());
			clock.next_lines.pop_back();
		}
		while (clock.walk < by_first.size() && clock.seen.get(by_first[clock.walk]) > 0)
			clock.walk++;
		uint32_t first = (uint32_t)lines.size();
		if (!clock.next_lines.empty())
			first = std::min(first, clock.next_lines.front().first);
		if (clock.walk < by_first.size())
			first = std::min(first, lines.of_column[by_first[clock.walk]].front());
		return first;
	}
};

} // namespace

namespace {

/*
 * What follows each node of a graph: the same thread's next event, and
 * the edges used (all, or the fixed ones only); waiting[n] counts what
 * precedes n.
 */
struct Successors {
	const Graph *graph;
	std::vector<int32_t> next;
	std::vector<uint32_t> waiting;
	std::vector<uint32_t> out_begin, out_edges;

	template <typename Visit>
	void each_after(uint32_t node, Visit &&visit) const
	{
		if (node < graph->events && next[node] >= 0)
			visit((uint32_t)next[node]);
		for (uint32_t i = out_begin[node]; i < out_begin[node + 1]; i++)
			visit(graph->edges[out_edges[i]].to);
	}
};

Successors successors_of(const Graph &graph, bool fixed_only)
{
	Successors after;
	size_t nodes = graph.nodes();

	after.graph = &graph;
	after.next.assign(graph.events, -1);
	after.waiting.assign(nodes, 0);
	after.out_begin.assign(nodes + 1, 0);
	for (size_t e = 0; e < graph.events; e++)
		if (graph.previous[e] >= 0) {
			after.next[graph.previous[e]] = e;
			after.waiting[e]++;
		}
	auto used = [&](const Edge &edge) { return edge.fixed || !fixed_only; };
	for (const Edge &edge : graph.edges)
		if (used(edge)) {
			after.out_begin[edge.from + 1]++;
			after.waiting[edge.to]++;
		}
	for (size_t n = 0; n < nodes; n++)
		after.out_begin[n + 1] += after.out_begin[n];
	after.out_edges.resize(after.out_begin[nodes]);
	std::vector<uint32_t> fill(after.out_begin.begin(), after.out_begin.end() - 1);
	for (size_t i = 0; i < graph.edges.size(); i++)
		if (used(graph.edges[i]))
			after.out_edges[fill[graph.edges[i].from]++] = i;
	return after;
}

/* The nodes in a topological order; relation.rank and relation.acyclic are set. */
std::vector<uint32_t> ranked(const Graph &graph, const Successors &after, Relation &relation)
{
	size_t nodes = graph.nodes();
	std::vector<uint32_t> waiting = after.waiting;
	relation.rank.assign(nodes, UINT32_MAX);
	const std::vector<uint32_t> &out_begin = after.out_begin, &out_edges = after.out_edges;
	auto each_after = [&](uint32_t node, auto &&visit) { after.each_after(node, visit); };

	/*
	 * Kahn's order, the earliest event first, so that it follows the
	 * run and few clocks wait in "pending" at once; a round goes just
	 * before the first pass it releases.
	 */
	auto key = [&](size_t node) -> uint64_t {
		if (node < graph.events)
			return 2 * (uint64_t)node + 1;
		uint64_t least = UINT64_MAX;
		for (uint32_t i = out_begin[node]; i < out_begin[node + 1]; i++)
			least = std::min(least, 2 * (uint64_t)graph.edges[out_edges[i]].to);
		return least;
	};
	using Entry = std::pair<uint64_t, uint32_t>;
	std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready;
	for (size_t n = 0; n < nodes; n++)
		if (waiting[n] == 0)
			ready.push({key(n), (uint32_t)n});
	std::vector<uint32_t> by_rank;
	by_rank.reserve(nodes);
	while (!ready.empty()) {
		uint32_t node = ready.top().second;
		ready.pop();
		relation.rank[node] = by_rank.size();
		by_rank.push_back(node);
		each_after(node, [&](uint32_t to) {
			if (--waiting[to] == 0)
				ready.push({key(to), to});
		});
	}
	relation.acyclic = by_rank.size() == nodes;
	return by_rank;
}

void find_neighbours(const Graph &graph, const Lines &lines, const Successors &after,
    const std::vector<uint32_t> &by_rank, const std::vector<long> &line_of,
    Relation &relation)
{
	size_t nodes = graph.nodes();
	auto each_after = [&](uint32_t node, auto &&visit) { after.each_after(node, visit); };

	/*
	 * The latest line before each line and the earliest after it are one
	 * number each, the greatest over what precedes and the least over
	 * what follows: forwards and backwards through the same order.
	 */
	long none = lines.size();
	std::vector<long> latest(nodes, -1), earliest(nodes, none);
	for (uint32_t node : by_rank) {
		long line = node < graph.events ? line_of[node] : -1;
		long carried = std::max(latest[node], line);
		each_after(node, [&](uint32_t to) { latest[to] = std::max(latest[to], carried); });
	}
	for (size_t i = by_rank.size(); i-- > 0;) {
		uint32_t node = by_rank[i];
		long least = none;
		each_after(node, [&](uint32_t to) {
			long line = to < graph.events ? line_of[to] : -1;
			least = std::min(least, std::min(line >= 0 ? line : none, earliest[to]));
		});
		earliest[node] = least;
	}
	relation.last_before.resize(lines.size());
	relation.first_after.resize(lines.size());
	for (size_t l = 0; l < lines.size(); l++) {
		relation.last_before[l] = latest[lines.event[l]];
		relation.first_after[l] = earliest[lines.event[l]];
	}

}

/* A line's counts, from its thread's clock as it prints it. */
void count_line(const Lines &lines, size_t line, Counting &counting, Clock &clock, bool dense,
    Relation &relation)
{
	size_t columns = relation.columns;
	uint32_t column = lines.column[line];

	counting.raise(clock, column, lines.index[line] + 1);
	relation.predecessors[line] = clock.lines - 1;
	relation.settled_predecessors[line] = clock.settled - lines.settled(line);
	relation.ends_before[line] = clock.ended.size();
	relation.first_free[line] = std::min<uint32_t>(line, counting.first_unseen(clock));
	if (dense)
		clock.seen.each([&](uint32_t c, uint32_t count) {
			relation.clock[line * columns + c] = count;
		});
	/* A column's last line: the columns it is ordered with. */
	if (lines.of_column[column].back() == line)
		clock.seen.each([&](uint32_t other, uint32_t) {
			if (other != column) {
				relation.ordered_with[column].push_back(other);
				relation.ordered_with[other].push_back(column);
			}
		});
}

/* The clocks, along the order by rank: each line's counts (Relation). */
void count_clocks(const Graph &graph, const Lines &lines, const Successors &after,
    const std::vector<uint32_t> &by_rank, const std::vector<long> &line_of,
    Relation &relation, size_t keep_clocks)
{
	size_t columns = relation.columns;
	const std::vector<int32_t> &next = after.next;
	const std::vector<uint32_t> &out_begin = after.out_begin, &out_edges = after.out_edges;

	/* Every thread ends at its last event outside a handler. */
	std::vector<int32_t> ends_here(graph.events, -1);
	for (size_t thread = 0; thread < graph.last_event.size(); thread++)
		if (graph.last_event[thread] >= 0) {
			ends_here[graph.last_event[thread]] = thread;
			relation.threads_ending++;
		}
	bool dense = columns > 0 && lines.size() <= keep_clocks / columns;
	if (dense)
		relation.clock.assign(lines.size() * columns, 0);
	relation.predecessors.assign(lines.size(), 0);
	relation.settled_predecessors.assign(lines.size(), 0);
	relation.ends_before.assign(lines.size(), 0);
	relation.first_free.assign(lines.size(), 0);
	relation.ordered_with.assign(columns, {});

	/* The clocks along the same order: one per thread and per handler's run. */
	Counting counting(lines);
	std::vector<int32_t> chain(graph.events, -1);
	int32_t chains = 0;
	for (size_t e = 0; e < graph.events; e++)
		chain[e] = graph.previous[e] >= 0 ? chain[graph.previous[e]] : chains++;
	size_t threads = graph.last_event.size();
	std::vector<Clock> current(chains, Clock(columns, threads));
	std::unordered_map<uint32_t, Clock> pending;
	for (uint32_t node : by_rank) {
		Clock round_clock(columns, threads);
		Clock *clock = &round_clock;
		bool event = node < graph.events;
		if (event)
			clock = &current[chain[node]];
		auto arrived = pending.find(node);
		if (arrived != pending.end()) {
			if (clock->seen.size() == 0 && clock->ended.size() == 0)
				*clock = std::move(arrived->second);
			else
				counting.merge(*clock, arrived->second);
			pending.erase(arrived);
		}
		if (event && line_of[node] >= 0)
			count_line(lines, line_of[node], counting, *clock, dense, relation);
		if (event && ends_here[node] >= 0)
			clock->ended.raise(ends_here[node], 1);
		if ((long)node == graph.handler_set)
			clock->seen.each([&](uint32_t c, uint32_t count) {
				relation.before_handlers[c] = count;
			});
		for (uint32_t i = out_begin[node]; i < out_begin[node + 1]; i++) {
			uint32_t to = graph.edges[out_edges[i]].to;
			auto found = pending.find(to);
			if (found == pending.end())
				pending.emplace(to, *clock);
			else
				counting.merge(found->second, *clock);
		}
		/* The end of a thread, or of a handler's run: its clock is done. */
		if (event && next[node] < 0)
			*clock = Clock(columns, threads);
	}
	for (auto &with : relation.ordered_with) {
		std::sort(with.begin(), with.end());
		with.erase(std::unique(with.begin(), with.end()), with.end());
	}
}

} // namespace

bool relate(const Graph &graph, const Lines &lines, bool fixed_only,
    Relation &relation, std::string &error, size_t keep_clocks)
{
	relation = Relation();
	relation.fixed_only = fixed_only;
	relation.columns = lines.column_thread.size();
	std::vector<long> line_of(graph.events, -1);
	for (size_t l = 0; l < lines.size(); l++)
		line_of[lines.event[l]] = l;
	Successors after = successors_of(graph, fixed_only);
	std::vector<uint32_t> by_rank = ranked(graph, after, relation);
	find_neighbours(graph, lines, after, by_rank, line_of, relation);
	count_clocks(graph, lines, after, by_rank, line_of, relation, keep_clocks);
	(void)error;
	return true;
}

Window window_of(const Lines &lines, const Relation &relation, size_t line)
{
	Window window;

	(void)lines;
	window.after = relation.last_before[line];
	window.before = relation.first_after[line];
	window.predecessors = relation.predecessors[line];
	return window;
}

std::string edge_words(const Run &run, const Edge &edge, const Edge *then)
{
	std::string object = std::to_string(edge.object);
	std::string from = edge.from < run.events.size() ?
	    thread_name(run.events[edge.from].thread) : "";
	std::string to = edge.to < run.events.size() ? thread_name(run.events[edge.to].thread) : "";

	switch (edge.kind) {
	case EDGE_CREATE:
		return from + " created " + thread_name((int32_t)edge.object);
	case EDGE_JOIN:
		return to + " joined " + thread_name((int32_t)edge.object);
	case EDGE_MUTEX:
		return "mutex " + object + " released by " + from + ", taken by " + to;
	case EDGE_RWLOCK:
		return "rwlock " + object + " released by " + from + ", taken by " + to;
	case EDGE_SEMAPHORE:
		/* Forced by the count: the wait could not have gone on without that post. */
		if (edge.fixed)
			return "semaphore " + object + " posted by " + from + ", needed by " + to;
		return "semaphore " + object + " posted by " + from + ", taken by " + to;
	case EDGE_SIGNAL:
		return from + " set the handler of signal " + object;
	case EDGE_BARRIER:
		if (then == nullptr)
			return "barrier " + object;
		return thread_name(run.events[then->to].thread) + " waited at barrier " + object +
		    " for " + from;
	}
	return "";
}

namespace {

/*
 * Why line a comes before line b when the same thread, or one creation
 * or one join with steps within a thread at either end, says so, found
 * from the threads' own edges with no search; false if neither does.
 */
bool direct_reason(const Graph &graph, const Lines &lines, size_t a, size_t b,
    PathScratch &scratch, std::string &reason)
{
	const Run &run = *graph.run;
	uint32_t source = lines.event[a], target = lines.event[b];
	bool handler_a = graph.in_handler[source], handler_b = graph.in_handler[target];
	int32_t thread_a = lines.thread[a], thread_b = lines.thread[b];
	if (thread_a == thread_b && !handler_a && !handler_b) {
		reason = "same thread";
		return true;
	}
	if (!handler_a && !handler_b && thread_a != thread_b && thread_a >= 0 && thread_b >= 0) {
		auto words_of = [&](long index) -> const std::string & {
			if (scratch.edge_words.size() != graph.edges.size())
				scratch.edge_words.assign(graph.edges.size(), "");
			std::string &words = scratch.edge_words[index];
			if (words.empty())
				words = edge_words(run, graph.edges[index], nullptr);
			return words;
		};
		if ((size_t)thread_b < graph.creation.size() && graph.creation[thread_b] >= 0) {
			const Edge &edge = graph.edges[graph.creation[thread_b]];
			if (run.events[edge.from].thread == thread_a && edge.from > source) {
				reason = words_of(graph.creation[thread_b]);
				return true;
			}
		}
		if ((size_t)thread_a < graph.joined.size() && graph.joined[thread_a] >= 0) {
			const Edge &edge = graph.edges[graph.joined[thread_a]];
			if (run.events[edge.to].thread == thread_b && edge.to < target) {
				reason = words_of(graph.joined[thread_a]);
				return true;
			}
		}
	}
	return false;
}

/* The edges of a path in words, a barrier's round as one step. */
std::string path_words(const Run &run, const std::vector<const Edge *> &path)
{
	std::string words;
	for (size_t i = 0; i < path.size(); i++) {
		if (!words.empty())
			words += ", then ";
		/* Into a round and out of it: one step in words. */
		if (path[i]->kind == EDGE_BARRIER && i + 1 < path.size()) {
			words += edge_words(run, *path[i], path[i + 1]);
			i++;
		} else {
			words += edge_words(run, *path[i], nullptr);
		}
	}
	return words;
}

} // namespace

std::string why_before(const Graph &graph, const Lines &lines,
    const Relation &relation, size_t a, size_t b, PathScratch &scratch)
{
	const Run &run = *graph.run;
	uint32_t source = lines.event[a], target = lines.event[b];

	std::string reason;
	if (direct_reason(graph, lines, a, b, scratch, reason))
		return reason;
	/*
	 * Backwards from b, steps within a thread first (0-1 search), over
	 * nodes no earlier than a in the relation's order: the path found
	 * crosses between threads as few times as any.
	 */
	size_t nodes = graph.nodes();
	if (scratch.stamp.size() != nodes) {
		scratch.stamp.assign(nodes, 0);
		scratch.cost.assign(nodes, 0);
		scratch.via.assign(nodes, 0);
		scratch.toward.assign(nodes, 0);
		scratch.generation = 0;
	}
	uint32_t generation = ++scratch.generation;
	auto seen = [&](uint32_t node) { return scratch.stamp[node] == generation; };
	std::deque<uint32_t> queue;
	uint32_t lowest = relation.rank[source];

	scratch.stamp[target] = generation;
	scratch.cost[target] = 0;
	queue.push_back(target);
	while (!queue.empty()) {
		uint32_t node = queue.front();
		queue.pop_front();
		if (node == source)
			break;
		auto step = [&](uint32_t from, uint32_t added, long how) {
			if (relation.rank[from] < lowest || relation.rank[from] == UINT32_MAX)
				return;
			uint32_t cost = scratch.cost[node] + added;
			if (seen(from) && scratch.cost[from] <= cost)
				return;
			scratch.stamp[from] = generation;
			scratch.cost[from] = cost;
			scratch.via[from] = how;
			scratch.toward[from] = node;
			if (added == 0)
				queue.push_front(from);
			else
				queue.push_back(from);
		};
		if (node < graph.events && graph.previous[node] >= 0)
			step(graph.previous[node], 0, -1);
		for (uint32_t i = graph.in_begin[node]; i < graph.in_begin[node + 1]; i++) {
			const Edge &edge = graph.edges[graph.in_edges[i]];
			if (edge.fixed || !relation.fixed_only)
				step(edge.from, 1, graph.in_edges[i]);
		}
	}
	if (!seen(source))
		return "";
	std::vector<const Edge *> path;
	for (uint32_t node = source; node != target; node = scratch.toward[node])
		if (scratch.via[node] >= 0)
			path.push_back(&graph.edges[scratch.via[node]]);
	/* Within one run of a handler. */
	if (path.empty())
		return "same thread";
	return path_words(run, path);
}

std::vector<std::string> order_faults(const Lines &lines, const Relation &relation)
{
	std::vector<std::string> faults;

	for (size_t b = 0; b < lines.size(); b++) {
		long a = relation.last_before[b];
		if (a > (long)b)
			faults.push_back("line " + std::to_string(a + 1) + " (" +
			    thread_name(lines.thread[a]) + ") must come before line " +
			    std::to_string(b + 1) + " (" + thread_name(lines.thread[b]) +
			    ") but came after it");
	}
	return faults;
}
