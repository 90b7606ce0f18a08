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
 * its unit, so only posts recorded before a wait can have given it that
 * unit.  Which one did is certain only when the count started at 0
 * (sem_init seen) and one post alone comes before the wait: then that
 * post is forced before it.  Any other case (a count that started above
 * 0, two posts that either may have given the unit, a semaphore made
 * before it was watched) claims no order.
 */
void semaphore_edges(Graph &graph)
{
	const Run &run = *graph.run;
	struct Counts {
		bool from_zero = false;
		long posts = 0;
		uint32_t first_post = 0;
	};
	std::unordered_map<uint64_t, Counts> semaphores;

	for (size_t e = 0; e < run.events.size(); e++) {
		const Event &event = run.events[e];
		if (event.kind == EV_SEM_INIT && event.result == 0) {
			Counts &counts = semaphores[event.object];
			counts = Counts();
			counts.from_zero = event.other == 0;
		} else if (event.kind == EV_SEM_POST) {
			Counts &counts = semaphores[event.object];
			if (counts.posts++ == 0)
				counts.first_post = (uint32_t)e;
		} else if ((event.kind == EV_SEM_WOKEN || event.kind == EV_SEM_TRYWAIT) &&
		    event.result == 0) {
			Counts &counts = semaphores[event.object];
			if (counts.from_zero && counts.posts == 1 &&
			    run.events[counts.first_post].thread != event.thread)
				add_edge(graph, counts.first_post, e, EDGE_SEMAPHORE,
				    false, event.object);
		}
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

Graph build_graph(const Run &run)
{
	Graph graph;
	size_t count = run.events.size();
	int32_t threads = (int32_t)run.threads.size();

	graph.run = &run;
	graph.events = count;
	for (const Event &event : run.events) {
		threads = std::max(threads, event.thread + 1);
		if (event.kind == EV_CREATE_BEGIN && event.object < (uint64_t)INT32_MAX)
			threads = std::max(threads, (int32_t)event.object + 1);
	}
	std::vector<long> first(threads, -1), last(threads, -1), creation(threads, -1);
	std::vector<int32_t> next(count, -1);
	graph.previous.assign(count, -1);
	for (size_t e = 0; e < count; e++) {
		const Event &event = run.events[e];
		int32_t thread = event.thread;
		if (thread < 0)
			continue;
		graph.previous[e] = last[thread];
		if (last[thread] >= 0)
			next[last[thread]] = e;
		else
			first[thread] = e;
		last[thread] = e;
		if (event.kind == EV_CREATE_BEGIN && event.object < (uint64_t)threads &&
		    creation[event.object] < 0)
			creation[event.object] = e;
	}
	for (int32_t thread = 0; thread < threads; thread++) {
		long begin = creation[thread];
		if (begin >= 0 && first[thread] >= 0 && run.events[begin].thread != thread)
			add_edge(graph, begin, first[thread], EDGE_CREATE, true, thread);
	}
	for (size_t e = 0; e < count; e++) {
		const Event &event = run.events[e];
		if (event.kind != EV_JOIN_END || event.result != 0 ||
		    event.object >= (uint64_t)threads)
			continue;
		long end = last[event.object];
		if (end >= 0 && (uint64_t)event.thread != event.object)
			add_edge(graph, end, e, EDGE_JOIN, true, event.object);
	}
	barrier_edges(graph);
	mutex_edges(graph, next);
	rwlock_edges(graph);
	semaphore_edges(graph);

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

namespace {

/*
 * What follows each node of a graph: the same thread's next event, and
 * the edges used (all, or the fixed ones only); waiting[n] counts what
 * precedes n.
 */
struct Successors {
	const Graph *graph;
	std::vector<int32_t> next;
	std::vector<uint32_t> waiting;	/* edges not yet taken */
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

/*
 * Kahn's order, the earliest event first, so that it follows the run
 * and few clocks wait in "pending" at once; a round goes just before
 * the first pass it releases.  The nodes by rank; relation.rank and
 * relation.acyclic are set.
 */
std::vector<uint32_t> ranked(const Graph &graph, const Successors &after, Relation &relation)
{
	size_t nodes = graph.nodes();
	std::vector<uint32_t> waiting = after.waiting;
	auto key = [&](size_t node) -> uint64_t {
		if (node < graph.events)
			return 2 * (uint64_t)node + 1;
		uint64_t least = UINT64_MAX;
		for (uint32_t i = after.out_begin[node]; i < after.out_begin[node + 1]; i++)
			least = std::min(least, 2 * (uint64_t)graph.edges[after.out_edges[i]].to);
		return least;
	};
	using Entry = std::pair<uint64_t, uint32_t>;
	std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready;
	for (size_t n = 0; n < nodes; n++)
		if (waiting[n] == 0)
			ready.push({key(n), (uint32_t)n});
	std::vector<uint32_t> by_rank;
	relation.rank.assign(nodes, UINT32_MAX);
	while (!ready.empty()) {
		uint32_t node = ready.top().second;
		ready.pop();
		relation.rank[node] = by_rank.size();
		by_rank.push_back(node);
		after.each_after(node, [&](uint32_t to) {
			if (--waiting[to] == 0)
				ready.push({key(to), to});
		});
	}
	relation.acyclic = by_rank.size() == nodes;
	return by_rank;
}

/*
 * The latest line before each line and the earliest after it are one
 * number each, the greatest over what precedes and the least over what
 * follows: forwards and backwards through the same order.
 */
void find_neighbours(const Graph &graph, const Lines &lines, const Successors &after,
    const std::vector<uint32_t> &by_rank, const std::vector<long> &line_of,
    Relation &relation)
{
	long none = lines.size();
	size_t nodes = graph.nodes();
	std::vector<long> latest(nodes, -1), earliest(nodes, none);
	for (uint32_t node : by_rank) {
		long line = node < graph.events ? line_of[node] : -1;
		long carried = std::max(latest[node], line);
		after.each_after(node, [&](uint32_t to) { latest[to] = std::max(latest[to], carried); });
	}
	for (size_t i = by_rank.size(); i-- > 0;) {
		uint32_t node = by_rank[i];
		long least = none;
		after.each_after(node, [&](uint32_t to) {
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

/* Every thread ends in a column of its own, at its last event: by event, or -1. */
std::vector<long> end_columns(const Graph &graph, Relation &relation)
{
	const Run &run = *graph.run;
	std::vector<long> last_event;
	for (size_t e = 0; e < graph.events; e++) {
		if (run.events[e].thread < 0)
			continue;
		size_t thread = run.events[e].thread;
		if (thread >= last_event.size())
			last_event.resize(thread + 1, -1);
		last_event[thread] = e;
	}
	std::vector<long> end_column(graph.events, -1);
	for (size_t thread = 0; thread < last_event.size(); thread++) {
		if (last_event[thread] < 0)
			continue;
		end_column[last_event[thread]] = relation.end_thread.size();
		relation.end_thread.push_back(thread);
	}
	return end_column;
}

/* The clocks, along the order by rank. */
void count_clocks(const Graph &graph, const Lines &lines, const Successors &after,
    const std::vector<uint32_t> &by_rank, const std::vector<long> &line_of,
    const std::vector<long> &end_column, Relation &relation)
{
	const Run &run = *graph.run;
	size_t columns = relation.columns, stride = relation.stride;
	relation.clock.assign(lines.size() * stride, 0);
	std::vector<std::vector<uint32_t>> current(run.threads.size());
	std::unordered_map<uint32_t, std::vector<uint32_t>> pending;
	auto merge = [&](std::vector<uint32_t> &into, const std::vector<uint32_t> &from) {
		if (into.empty()) {
			into = from;
			return;
		}
		for (size_t c = 0; c < columns; c++)
			into[c] = std::max(into[c], from[c]);
		for (size_t c = columns; c < stride; c++)
			into[c] |= from[c];
	};
	std::vector<uint32_t> empty(stride, 0);
	for (uint32_t node : by_rank) {
		std::vector<uint32_t> round_clock;
		std::vector<uint32_t> *clock = &round_clock;
		bool event = node < graph.events && run.events[node].thread >= 0;
		if (event) {
			int32_t thread = run.events[node].thread;
			if ((size_t)thread >= current.size())
				current.resize(thread + 1);
			clock = &current[thread];
		}
		if (clock->empty())
			*clock = empty;
		auto arrived = pending.find(node);
		if (arrived != pending.end()) {
			merge(*clock, arrived->second);
			pending.erase(arrived);
		}
		if (node < graph.events && line_of[node] >= 0) {
			size_t line = line_of[node];
			(*clock)[lines.column[line]]++;
			std::copy(clock->begin(), clock->end(),
			    relation.clock.begin() + line * stride);
		}
		if (node < graph.events && end_column[node] >= 0)
			(*clock)[columns + end_column[node] / 32] |= 1u << (end_column[node] % 32);
		for (uint32_t i = after.out_begin[node]; i < after.out_begin[node + 1]; i++)
			merge(pending[graph.edges[after.out_edges[i]].to], *clock);
		if (event && after.next[node] < 0)
			std::vector<uint32_t>().swap(*clock);	/* the thread's last event */
	}
}

} /* namespace */

bool relate(const Graph &graph, const Lines &lines, bool fixed_only,
    Relation &relation, std::string &error, size_t limit)
{
	size_t columns = lines.column_thread.size();

	relation = Relation();
	relation.fixed_only = fixed_only;
	relation.columns = columns;
	std::vector<long> line_of(graph.events, -1);
	for (size_t l = 0; l < lines.size(); l++)
		line_of[lines.event[l]] = l;
	Successors after = successors_of(graph, fixed_only);
	std::vector<uint32_t> by_rank = ranked(graph, after, relation);
	find_neighbours(graph, lines, after, by_rank, line_of, relation);
	std::vector<long> end_column = end_columns(graph, relation);
	size_t stride = columns + (relation.end_thread.size() + 31) / 32;
	relation.stride = stride;
	if (stride > 0 && lines.size() > limit / stride) {
		error = std::to_string(lines.size()) + " lines of " + std::to_string(columns) +
		    " threads are more than can be counted here";
		relation.end_thread.clear();
		return false;
	}
	count_clocks(graph, lines, after, by_rank, line_of, end_column, relation);
	return true;
}

std::vector<int32_t> Relation::ended_before(size_t line) const
{
	std::vector<int32_t> threads;

	for (size_t i = 0; i < end_thread.size(); i++)
		if (clock[line * stride + columns + i / 32] & (1u << (i % 32)))
			threads.push_back(end_thread[i]);
	return threads;
}

Window window_of(const Lines &lines, const Relation &relation, size_t line)
{
	Window window;
	uint32_t own = lines.column[line], index = lines.index[line];

	window.after = relation.last_before[line];
	window.before = relation.first_after[line];
	if (relation.clock.empty())
		return window;
	const uint32_t *clock = &relation.clock[line * relation.stride];
	for (size_t c = 0; c < relation.columns; c++)
		window.predecessors += c == own ? index : clock[c];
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
		return "semaphore " + object + " posted by " + from + ", taken by " + to;
	case EDGE_BARRIER:
		if (then == nullptr)
			return "barrier " + object;
		return thread_name(run.events[then->to].thread) + " waited at barrier " + object +
		    " for " + from;
	}
	return "";
}

std::string why_before(const Graph &graph, const Lines &lines,
    const Relation &relation, size_t a, size_t b, PathScratch &scratch)
{
	const Run &run = *graph.run;
	uint32_t source = lines.event[a], target = lines.event[b];

	if (lines.thread[a] == lines.thread[b])
		return "same thread";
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
