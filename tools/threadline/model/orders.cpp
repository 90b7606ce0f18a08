/*
 * The orders of the printed lines of one or more runs: for each line,
 * the lines it must follow and precede and why; what never moves and
 * what may; and with more runs, what they showed.  The relation itself
 * is in happens.cpp, the --orders text in views/orders_text.cpp.
 *
 * What is claimed, and how strongly:
 * - what creations, joins, barriers and semaphore counts force holds
 *   "in every run with these lines": in which the threads print the
 *   same lines and make the same calls;
 * - a line printed after its thread's outcome was decided by this run's
 *   timing (a lock taken in a race, a wakeup, a signal's handler) may
 *   be missing, or printed by another thread, in another run: all that
 *   is said of it holds "in this run";
 * - with several runs, what held "in all K runs"; a claim of the first
 *   run that another run contradicts is withdrawn.
 */
#include "model/orders.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "model/happens.h"

namespace {

void analyse(const Run &run, Analysis &analysis, size_t keep_clocks)
{
	std::string error;

	analysis.run = &run;
	analysis.graph = build_graph(run);
	analysis.lines = find_lines(run);
	settle_lines(analysis.graph, analysis.lines);
	relate(analysis.graph, analysis.lines, true, analysis.fixed, error, keep_clocks);
	bool unfixed = false;
	for (const Edge &edge : analysis.graph.edges)
		unfixed = unfixed || !edge.fixed;
	if (!unfixed)
		return;
	relate(analysis.graph, analysis.lines, false, analysis.whole, error, keep_clocks);
	analysis.has_whole = true;
	analysis.whole_differs = analysis.whole.predecessors != analysis.fixed.predecessors ||
	    analysis.whole.last_before != analysis.fixed.last_before ||
	    analysis.whole.first_after != analysis.fixed.first_after;
}

/* What contradicts itself in a run: a fault of the recorder. */
std::vector<std::string> faults_of(const Analysis &analysis)
{
	std::vector<std::string> faults = analysis.graph.faults;
	const Relation &whole = whole_of(analysis);

	if (!whole.acyclic)
		faults.push_back("its events order each other in a circle");
	for (const std::string &fault : order_faults(analysis.lines, whole))
		faults.push_back(fault);
	return faults;
}

Bounds bounds_of(const Analysis &analysis, const Relation &relation, size_t line,
    PathScratch &scratch)
{
	Bounds bounds;
	const Lines &lines = analysis.lines;

	bounds.window = window_of(lines, relation, line);
	if (bounds.window.after >= 0)
		bounds.after_why = why_before(analysis.graph, lines, relation,
		    bounds.window.after, line, scratch);
	if (bounds.window.before < (long)lines.size())
		bounds.before_why = why_before(analysis.graph, lines, relation, line,
		    bounds.window.before, scratch);
	return bounds;
}

/*
 * Each thread's role, the same in every run of the program whatever
 * the numbers: "main", then for a thread made by the program its
 * creator's role and its place among the threads that creator made
 * ("main.3.1"), and for one the program did not make, "other" and its
 * place among those.
 */
std::vector<std::string> roles_of(const Run &run)
{
	size_t threads = run.threads.size();
	for (const Event &event : run.events)
		threads = std::max(threads, (size_t)std::max(event.thread + 1, 0));
	std::vector<std::string> role(threads);
	std::vector<uint32_t> made(threads, 0);
	uint32_t others = 0;

	if (threads > 0)
		role[0] = "main";
	for (const Event &event : run.events) {
		if (event.thread < 0)
			continue;
		if (role[event.thread].empty())
			role[event.thread] = "other." + std::to_string(++others);
		if (event.kind == EV_CREATE_BEGIN && event.object < threads &&
		    role[event.object].empty())
			role[event.object] = role[event.thread] + "." +
			    std::to_string(++made[event.thread]);
	}
	return role;
}

/*
 * Of one run, each line's slot (its role and its place among the role's
 * lines), and where each text of each role came, in order.
 */
struct Keyed {
	std::vector<std::string> slot;
	std::map<std::pair<std::string, std::string>, std::vector<long>> where;
};

Keyed keyed(const Run &run)
{
	Keyed keys;
	std::vector<std::string> roles = roles_of(run);
	std::unordered_map<int32_t, uint32_t> count;
	long place = 0;
	for (const Event &event : run.events) {
		if (event.kind != EV_LINE)
			continue;
		const std::string &role = event.thread >= 0 ? roles[event.thread] : "";
		keys.slot.push_back(role + "#" + std::to_string(count[event.thread]++));
		keys.where[{role, event.text}].push_back(place++);
	}
	return keys;
}

/* The latest line before each, and the earliest after, in every run: limit comparisons. */
void bounds_in_all(OrdersInRuns &held, size_t limit)
{
	size_t count = held.role.size(), runs = held.places.size();
	held.after.assign(count, -1);
	held.before.assign(count, count);
	size_t work = 0;
	for (size_t l = 0; l < count && held.compared; l++) {
		for (size_t m = l; m-- > 0 && work < limit; work += runs)
			if (held.held(m, l)) {
				held.after[l] = m;
				break;
			}
		for (size_t m = l + 1; m < count && work < limit; m++, work += runs)
			if (held.held(l, m)) {
				held.before[l] = m;
				break;
			}
		held.compared = work < limit;
	}
	if (!held.compared) {
		held.after.assign(count, -1);
		held.before.assign(count, count);
	}
}

} // namespace

const Relation &whole_of(const Analysis &analysis)
{
	return analysis.has_whole ? analysis.whole : analysis.fixed;
}

/*
 * Threads whose lines are never ordered with each other's, grouped:
 * each thread joins the first group that holds none of the threads it
 * is ordered with.
 */
std::vector<std::vector<uint32_t>> free_groups(const Relation &relation)
{
	size_t columns = relation.columns;
	std::vector<std::vector<uint32_t>> groups;
	std::vector<long> group_of(columns, -1);
	std::vector<size_t> blocked_at;	/* per group: the column that last blocked it */

	for (uint32_t c = 0; c < columns; c++) {
		for (uint32_t other : relation.ordered_with[c])
			if (group_of[other] >= 0)
				blocked_at[group_of[other]] = c + 1;
		size_t g = 0;
		while (g < groups.size() && blocked_at[g] == c + 1)
			g++;
		if (g == groups.size()) {
			groups.push_back({});
			blocked_at.push_back(0);
		}
		groups[g].push_back(c);
		group_of[c] = g;
	}
	groups.erase(std::remove_if(groups.begin(), groups.end(),
	    [](const std::vector<uint32_t> &group) { return group.size() < 2; }), groups.end());
	return groups;
}

/*
 * cut[p]: every line after line p has all of 0..p before it, so that
 * nothing crosses between p and p + 1 in any run with these lines.
 */
std::vector<bool> cuts_of(const Relation &relation)
{
	size_t count = relation.first_free.size();
	std::vector<bool> cut(count, false);
	size_t least = count;

	for (size_t b = count; b-- > 1;) {
		least = std::min<size_t>(least, relation.first_free[b]);
		cut[b - 1] = least > b - 1;
	}
	if (count > 0)
		cut[count - 1] = true;
	return cut;
}

/*
 * The stretches of the output between two cuts whose lines are free of
 * each other, as between the rounds of a barrier: [first, last].
 */
std::vector<std::pair<size_t, size_t>> free_stretches(const std::vector<bool> &cut,
    const Relation &relation)
{
	std::vector<std::pair<size_t, size_t>> stretches;
	for (size_t start = 0; start < cut.size();) {
		size_t end = start;
		while (!cut[end])
			end++;
		bool free = end > start;
		for (size_t l = start; l <= end && free; l++)
			free = relation.predecessors[l] == start;
		if (free)
			stretches.push_back({start, end});
		start = end + 1;
	}
	return stretches;
}

OrdersInRuns orders_in_all(const std::vector<Run> &runs, size_t limit)
{
	OrdersInRuns held;
	if (runs.empty())
		return held;
	held.runs = runs.size();
	Keyed first = keyed(runs[0]);
	size_t count = first.slot.size();
	/* Which occurrence of its text in its role each line of run 1 is. */
	std::vector<std::pair<std::string, std::string>> key(count);
	std::vector<size_t> occurrence(count);
	for (auto &entry : first.where)
		for (size_t i = 0; i < entry.second.size(); i++) {
			key[entry.second[i]] = entry.first;
			occurrence[entry.second[i]] = i;
		}
	held.role.resize(count);
	for (size_t l = 0; l < count; l++)
		held.role[l] = key[l].first;
	std::vector<std::set<std::string>> texts(count);
	std::unordered_map<std::string, size_t> slot_line;
	for (size_t l = 0; l < count; l++) {
		slot_line[first.slot[l]] = l;
		texts[l].insert(key[l].second);
	}
	held.places.assign(runs.size(), std::vector<long>(count, -1));
	for (size_t k = 0; k < runs.size(); k++) {
		Keyed later;
		const Keyed &other = k == 0 ? first : (later = keyed(runs[k]));
		for (size_t l = 0; l < count; l++) {
			auto found = other.where.find(key[l]);
			if (found != other.where.end() && occurrence[l] < found->second.size())
				held.places[k][l] = found->second[occurrence[l]];
		}
		if (k == 0)
			continue;
		/* The text at each line's slot: its thread's n-th line. */
		size_t place = 0;
		for (const Event &event : runs[k].events) {
			if (event.kind != EV_LINE)
				continue;
			auto found = slot_line.find(other.slot[place++]);
			if (found != slot_line.end())
				texts[found->second].insert(event.text);
		}
	}
	held.ways.resize(count);
	held.same_place.assign(count, true);
	for (size_t l = 0; l < count; l++) {
		held.ways[l] = texts[l].size();
		for (size_t k = 0; k < runs.size(); k++)
			held.same_place[l] = held.same_place[l] && held.places[k][l] == (long)l;
	}
	bounds_in_all(held, limit);
	return held;
}

bool OrdersInRuns::held(size_t a, size_t b) const
{
	for (const std::vector<long> &place : places)
		if (place[a] < 0 || place[b] < 0 || place[a] >= place[b])
			return false;
	return true;
}

namespace {

/*
 * The first run that does not keep line a before line b, or "": for a
 * claim of every run with these lines, a run with both lines the other
 * way round; for this run's, also one without either.
 */
std::string contradicted(const OrdersInRuns &runs, long a, long b, bool every)
{
	for (size_t k = 1; k < runs.runs; k++) {
		long from = runs.places[k][a], to = runs.places[k][b];
		if ((from < 0 || to < 0) ? !every : from >= to)
			return "run " + std::to_string(k + 1);
	}
	return "";
}

/* What the views draw of the first run: each line's window, the edges. */
RunOrders drawn_orders(const Analysis &analysis, const std::vector<Bounds> &shown,
    const std::vector<Bounds> &more, const PathScratch &scratch)
{
	RunOrders orders;
	const Run &run = *analysis.run;
	const Lines &lines = analysis.lines;
	for (size_t l = 0; l < lines.size(); l++) {
		bool settled = lines.settled(l);
		const Bounds &bounds = shown[l];
		LineWindow window;
		window.event = lines.event[l];
		window.settled = settled;
		window.after = window.run_after = bounds.window.after + 1;
		window.before = window.run_before = bounds.window.before + 1;
		window.after_why = window.run_after_why = bounds.after_why;
		window.before_why = window.run_before_why = bounds.before_why;
		if (!settled) {
			window.after = 0;
			window.before = lines.size() + 1;
			window.after_why = window.before_why = "";
			window.depends = unsettled_words(run, lines, l);
		} else if (!more.empty()) {
			if (more[l].window.after > bounds.window.after) {
				window.run_after = more[l].window.after + 1;
				window.run_after_why = more[l].after_why;
			}
			if (more[l].window.before < bounds.window.before) {
				window.run_before = more[l].window.before + 1;
				window.run_before_why = more[l].before_why;
			}
		}
		orders.lines.push_back(window);
	}
	static const char *const kinds[] = {"create", "join", "barrier", "mutex", "rwlock",
	    "semaphore", "signal"};
	/* A round of a barrier is drawn from its last arrival to each pass. */
	const Graph &graph = analysis.graph;
	std::unordered_map<uint32_t, uint32_t> last_arrival;
	for (const Edge &edge : graph.edges)
		if (edge.to >= graph.events)
			last_arrival[edge.to] = std::max(last_arrival[edge.to], edge.from);
	for (size_t i = 0; i < graph.edges.size(); i++) {
		const Edge &edge = graph.edges[i];
		if (edge.to >= graph.events)
			continue;
		if (edge.from >= graph.events) {
			Edge into = {last_arrival[edge.from], edge.from, EDGE_BARRIER, true, edge.object};
			orders.edges.push_back({into.from, edge.to, true, kinds[EDGE_BARRIER],
			    edge_words(run, into, &edge)});
		} else {
			/* The words of a creation or a join may be found already, for a bound. */
			bool known = i < scratch.edge_words.size() && !scratch.edge_words[i].empty();
			orders.edges.push_back({edge.from, edge.to, edge.fixed, kinds[edge.kind],
			    known ? scratch.edge_words[i] : edge_words(run, edge, nullptr)});
		}
	}
	return orders;
}

} // namespace

namespace {

/* The first run's analysis, each line's bounds and what is drawn of it. */
void orders_of_first(const Run &run, size_t keep_clocks, OrdersOfRuns &orders)
{
	Analysis &first = orders.first;
	analyse(run, first, keep_clocks);
	const Lines &lines = first.lines;
	size_t count = lines.size();
	orders.bounds.resize(count);
	PathScratch scratch;
	for (size_t l = 0; l < count; l++)
		orders.bounds[l] = bounds_of(first, lines.settled(l) ? first.fixed : whole_of(first),
		    l, scratch);
	if (first.whole_differs) {
		orders.more.resize(count);
		for (size_t l = 0; l < count; l++)
			if (lines.settled(l))
				orders.more[l] = bounds_of(first, first.whole, l, scratch);
	}
	orders.drawn = drawn_orders(first, orders.bounds, orders.more, scratch);
}

} // namespace

OrdersOfRuns find_orders_of_runs(const std::vector<Run> &runs, size_t limit,
    const std::string &held_words)
{
	OrdersOfRuns orders;
	if (runs.empty())
		return orders;
	orders.runs = runs.size();
	orders_of_first(runs[0], runs.size() > 1 ? limit : 0, orders);
	/* Of the other runs only their faults are kept, so that many runs fit in memory. */
	orders.faults.resize(runs.size());
	orders.faults[0] = faults_of(orders.first);
	for (size_t k = 1; k < runs.size(); k++) {
		Analysis other;
		analyse(runs[k], other, 0);
		orders.faults[k] = faults_of(other);
	}
	if (runs.size() == 1)
		return orders;
	const Lines &lines = orders.first.lines;
	size_t count = lines.size();
	orders.held = orders_in_all(runs, limit);
	orders.held_words = held_words.empty() ?
	    "in all " + std::to_string(runs.size()) + " runs" : held_words;
	orders.after_withdrawn.resize(count);
	orders.before_withdrawn.resize(count);
	for (size_t l = 0; l < count; l++) {
		const Window &window = orders.bounds[l].window;
		if (window.after >= 0)
			orders.after_withdrawn[l] = contradicted(orders.held, window.after, l,
			    lines.settled(l));
		if (window.before < (long)count)
			orders.before_withdrawn[l] = contradicted(orders.held, l, window.before,
			    lines.settled(l));
	}
	return orders;
}

RunOrders find_orders(const Run &run)
{
	OrdersOfRuns orders;
	orders_of_first(run, 0, orders);
	return std::move(orders.drawn);
}

std::vector<std::string> line_windows(const Run &run, const RunOrders &orders)
{
	std::vector<std::string> windows(run.events.size());
	size_t count = orders.lines.size();
	auto bounds = [&](size_t after, const std::string &after_why, size_t before,
	    const std::string &before_why) {
		std::string words;
		if (after > 0)
			words = "after line " + std::to_string(after) + " (" + after_why + ")";
		if (before <= count)
			words += std::string(words.empty() ? "" : " and ") + "before line " +
			    std::to_string(before) + " (" + before_why + ")";
		return words;
	};

	for (size_t l = 0; l < count; l++) {
		const LineWindow &window = orders.lines[l];
		std::string words = bounds(window.after, window.after_why, window.before,
		    window.before_why);
		std::string more = bounds(window.run_after > window.after ? window.run_after : 0,
		    window.run_after_why, window.run_before < window.before ? window.run_before :
		    count + 1, window.run_before_why);
		std::string head = "line " + std::to_string(l + 1) + " of the output, ";
		if (!window.settled)
			windows[window.event] = head + "depends on this run (" + window.depends + ")" +
			    (more.empty() ? "" : "; in this run " + more);
		else
			windows[window.event] = head + (words.empty() ?
			    "in no order with the others that holds in every run with these lines" :
			    "in every run with these lines " + words) +
			    (more.empty() ? "" : "; in this run also " + more);
	}
	return windows;
}
