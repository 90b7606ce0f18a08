/*
 * The orders of the printed lines of one or more runs: for each line,
 * the lines it must follow and precede in every run and why, what never
 * moves and what may, and with more runs where each line came in each.
 * The relation itself is in happens.cpp; the --orders text that reports
 * all this is a view (views/orders_text.cpp).
 */
#include "model/orders.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

void analyse(const Run &run, Analysis &analysis, size_t limit)
{
	analysis.run = &run;
	analysis.graph = build_graph(run);
	analysis.lines = find_lines(run);
	analysis.counted = relate(analysis.graph, analysis.lines, true, analysis.fixed,
	    analysis.error, limit);
	bool unfixed = false;
	for (const Edge &edge : analysis.graph.edges)
		unfixed = unfixed || !edge.fixed;
	if (!unfixed)
		return;
	std::string error;
	analysis.counted = relate(analysis.graph, analysis.lines, false, analysis.whole, error,
	    limit) && analysis.counted;
	analysis.has_whole = true;
	analysis.whole_differs = analysis.whole.clock != analysis.fixed.clock ||
	    analysis.whole.last_before != analysis.fixed.last_before ||
	    analysis.whole.first_after != analysis.fixed.first_after;
}

} // namespace

const Relation &whole_of(const Analysis &analysis)
{
	return analysis.has_whole ? analysis.whole : analysis.fixed;
}

namespace {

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

} // namespace

/* Threads whose lines are never ordered with each other's, grouped. */
std::vector<std::vector<uint32_t>> free_groups(const Lines &lines, const Relation &relation)
{
	size_t columns = relation.columns, stride = relation.stride;
	std::vector<std::vector<uint32_t>> groups;
	auto last = [&](uint32_t column) { return lines.of_column[column].back(); };
	auto free = [&](uint32_t c, uint32_t d) {
		return relation.clock[last(d) * stride + c] == 0 &&
		    relation.clock[last(c) * stride + d] == 0;
	};

	for (uint32_t c = 0; c < columns; c++) {
		bool placed = false;
		for (auto &group : groups) {
			bool fits = true;
			for (uint32_t member : group)
				fits = fits && free(c, member);
			if (fits) {
				group.push_back(c);
				placed = true;
				break;
			}
		}
		if (!placed)
			groups.push_back({c});
	}
	groups.erase(std::remove_if(groups.begin(), groups.end(),
	    [](const std::vector<uint32_t> &group) { return group.size() < 2; }), groups.end());
	return groups;
}

/*
 * cut[p]: every line after line p has all of 0..p before it, so that
 * nothing crosses between p and p + 1 in any run.
 */
std::vector<bool> cuts_of(const Lines &lines, const Relation &relation)
{
	size_t count = lines.size();
	/* The first line in the output that does not come before line b. */
	std::vector<size_t> first_free(count);
	for (size_t b = 0; b < count; b++) {
		size_t first = b;
		for (size_t c = 0; c < relation.columns; c++) {
			uint32_t seen = relation.clock[b * relation.stride + c];
			if (seen < lines.of_column[c].size())
				first = std::min<size_t>(first, lines.of_column[c][seen]);
		}
		first_free[b] = first;
	}
	std::vector<bool> cut(count, false);
	size_t least = count;
	for (size_t b = count; b-- > 1;) {
		least = std::min(least, first_free[b]);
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
    const std::vector<Bounds> &bounds)
{
	std::vector<std::pair<size_t, size_t>> stretches;
	for (size_t start = 0; start < cut.size();) {
		size_t end = start;
		while (!cut[end])
			end++;
		bool free = end > start;
		for (size_t l = start; l <= end && free; l++)
			free = bounds[l].window.predecessors == start;
		if (free)
			stretches.push_back({start, end});
		start = end + 1;
	}
	return stretches;
}

namespace {

/* Where each line of the first run came in another run, or -1. */
std::vector<long> places_in(const Lines &first, const Lines &other)
{
	std::map<std::pair<int32_t, uint32_t>, long> place;
	std::vector<long> places(first.size(), -1);

	for (size_t l = 0; l < other.size(); l++)
		place[{other.thread[l], other.index[l]}] = l;
	for (size_t l = 0; l < first.size(); l++) {
		auto found = place.find({first.thread[l], first.index[l]});
		if (found != place.end())
			places[l] = found->second;
	}
	return places;
}

/* The same lines, ordered the same way in every run by the same synchronization. */
bool same_shape(const Analysis &first, const Analysis &other, const std::vector<long> &places)
{
	const Lines &a = first.lines, &b = other.lines;

	if (a.size() != b.size() || a.column_thread != b.column_thread ||
	    first.fixed.end_thread != other.fixed.end_thread)
		return false;
	size_t stride = first.fixed.stride;
	for (size_t l = 0; l < a.size(); l++) {
		if (places[l] < 0)
			return false;
		if (!std::equal(first.fixed.clock.begin() + l * stride,
		    first.fixed.clock.begin() + (l + 1) * stride,
		    other.fixed.clock.begin() + places[l] * stride))
			return false;
	}
	return true;
}

/* What the views draw of the first run: each line's window, the edges. */
RunOrders drawn_orders(const OrdersOfRuns &of_runs)
{
	RunOrders orders;
	const Analysis &analysis = of_runs.first;
	const Run &run = *analysis.run;

	for (size_t l = 0; l < analysis.lines.size(); l++) {
		const Bounds &bounds = of_runs.fixed[l];
		LineWindow window;
		window.event = analysis.lines.event[l];
		window.after = window.run_after = bounds.window.after + 1;
		window.before = window.run_before = bounds.window.before + 1;
		window.after_why = window.run_after_why = bounds.after_why;
		window.before_why = window.run_before_why = bounds.before_why;
		if (!of_runs.whole.empty()) {
			const Bounds &more = of_runs.whole[l];
			if (more.window.after > bounds.window.after) {
				window.run_after = more.window.after + 1;
				window.run_after_why = more.after_why;
			}
			if (more.window.before < bounds.window.before) {
				window.run_before = more.window.before + 1;
				window.run_before_why = more.before_why;
			}
		}
		orders.lines.push_back(window);
	}
	static const char *const kinds[] = {"create", "join", "barrier", "mutex", "rwlock",
	    "semaphore"};
	/* A round of a barrier is drawn from its last arrival to each pass. */
	const Graph &graph = analysis.graph;
	std::unordered_map<uint32_t, uint32_t> last_arrival;
	for (const Edge &edge : graph.edges)
		if (edge.to >= graph.events)
			last_arrival[edge.to] = std::max(last_arrival[edge.to], edge.from);
	for (const Edge &edge : graph.edges) {
		if (edge.to >= graph.events)
			continue;
		if (edge.from >= graph.events) {
			Edge into = {last_arrival[edge.from], edge.from, EDGE_BARRIER, true, edge.object};
			orders.edges.push_back({into.from, edge.to, true, kinds[EDGE_BARRIER],
			    edge_words(run, into, &edge)});
		} else {
			orders.edges.push_back({edge.from, edge.to, edge.fixed, kinds[edge.kind],
			    edge_words(run, edge, nullptr)});
		}
	}
	return orders;
}

} // namespace

OrdersOfRuns find_orders_of_runs(const std::vector<Run> &runs, size_t limit)
{
	OrdersOfRuns orders;
	if (runs.empty())
		return orders;
	Analysis &first = orders.first;
	analyse(runs[0], first, limit);
	/*
	 * Of the other runs only their places, their likeness to the first
	 * and their faults are kept, so that many runs fit in memory.
	 */
	orders.runs = runs.size();
	orders.places.resize(runs.size());
	orders.alike.assign(runs.size(), true);
	orders.faults.resize(runs.size());
	orders.faults[0] = faults_of(first);
	orders.places[0] = places_in(first.lines, first.lines);
	for (size_t k = 1; k < runs.size(); k++) {
		Analysis other;
		analyse(runs[k], other, limit);
		orders.places[k] = places_in(first.lines, other.lines);
		orders.alike[k] = first.counted && other.counted &&
		    same_shape(first, other, orders.places[k]);
		orders.faults[k] = faults_of(other);
	}
	size_t count = first.lines.size();
	PathScratch scratch;
	orders.fixed.resize(count);
	for (size_t l = 0; l < count; l++)
		orders.fixed[l] = bounds_of(first, first.fixed, l, scratch);
	if (first.whole_differs) {
		orders.whole.resize(count);
		for (size_t l = 0; l < count; l++)
			orders.whole[l] = bounds_of(first, first.whole, l, scratch);
	}
	orders.drawn = drawn_orders(orders);
	return orders;
}

RunOrders find_orders(const Run &run)
{
	return find_orders_of_runs({run}, 200000000).drawn;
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
		windows[window.event] = "line " + std::to_string(l + 1) + " of the output, " +
		    (words.empty() ? "in no order with the others that holds in every run" :
		    "in every run " + words) + (more.empty() ? "" : "; in this run also " + more);
	}
	return windows;
}
