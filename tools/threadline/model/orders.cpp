/*
 * --orders: for each printed line, the lines it must follow and precede
 * in every run and why; what never moves and what may; and with --runs,
 * what the runs showed.  The relation itself is in happens.cpp.
 */
#include "model/orders.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "model/happens.h"

namespace {

/* Everything derived from one run. */
struct Analysis {
	const Run *run = nullptr;
	Graph graph;
	Lines lines;
	Relation fixed, whole;	/* fixed edges only; all edges */
	bool has_whole = false, whole_differs = false;
	bool counted = true;	/* false: too many lines for clocks, windows only */
	std::string error;	/* why not counted */
};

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

const Relation &whole_of(const Analysis &analysis)
{
	return analysis.has_whole ? analysis.whole : analysis.fixed;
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

/* The text of a line for a terminal: no line feed, control bytes escaped. */
std::string shown(const std::string &text)
{
	std::string out;
	size_t end = text.size();

	if (end > 0 && text[end - 1] == '\n')
		end--;
	for (size_t i = 0; i < end; i++) {
		unsigned char byte = text[i];
		if (byte == '\t') {
			out += "\\t";
		} else if (byte == '\r') {
			out += "\\r";
		} else if (byte == '\n') {
			out += "\\n";
		} else if (byte < 0x20 || byte == 0x7f) {
			char escape[8];
			snprintf(escape, sizeof escape, "\\x%02x", byte);
			out += escape;
		} else {
			out += (char)byte;
		}
	}
	return out;
}

/* "1-22, 423-433" of sorted numbers. */
std::string ranges(const std::vector<size_t> &numbers)
{
	std::string out;

	for (size_t i = 0; i < numbers.size();) {
		size_t j = i;
		while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
			j++;
		if (!out.empty())
			out += ", ";
		out += std::to_string(numbers[i]);
		if (j > i)
			out += "-" + std::to_string(numbers[j]);
		i = j + 1;
	}
	return out;
}

/* A long command line cut at a blank, for one line of the header. */
std::string short_title(const std::string &title)
{
	if (title.size() <= 72)
		return title;
	size_t blank = title.rfind(' ', 64);
	return title.substr(0, blank == std::string::npos || blank == 0 ? 64 : blank) + " ...";
}

std::string short_name(int32_t thread)
{
	return thread == 0 ? "main" : std::to_string(thread);
}

std::string plural(size_t count, const char *one, const char *many)
{
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct Bounds {
	Window window;
	std::string after_why, before_why;
};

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

void write_table(FILE *out, const Analysis &analysis, const std::vector<Bounds> &fixed,
    const std::vector<Bounds> &whole, const std::vector<std::string> &seen)
{
	const Lines &lines = analysis.lines;
	size_t count = lines.size();
	bool runs = !seen.empty();
	auto place = [&](long line, bool after) -> std::string {
		if (after ? line < 0 : line >= (long)count)
			return "-";
		return std::to_string(line + 1);
	};
	/* Columns as wide as what they hold, a reason at most 42. */
	int number = std::to_string(count).size(), thread = 6, places = 4, reason = 6;
	for (size_t l = 0; l < count; l++) {
		thread = std::max(thread, (int)short_name(lines.thread[l]).size());
		if (runs)
			places = std::max(places, (int)seen[l].size());
		reason = std::max(reason, (int)std::min<size_t>(42,
		    std::max(fixed[l].after_why.size(), fixed[l].before_why.size())));
	}
	number = std::max(number, 4);

	fprintf(out, "%*s  %-*s  ", number, "line", thread, "thread");
	if (runs)
		fprintf(out, "%-*s  ", places, "seen");
	fprintf(out, "%-*s  %-*s  text\n", number + 1 + reason, "after",
	    number + 1 + reason, "before");
	for (size_t l = 0; l < count; l++) {
		const Bounds &bounds = fixed[l];
		fprintf(out, "%*zu  %-*s  ", number, l + 1, thread,
		    short_name(lines.thread[l]).c_str());
		if (runs)
			fprintf(out, "%-*s  ", places, seen[l].c_str());
		fprintf(out, "%*s %-*s  %*s %-*s  %s\n",
		    number, place(bounds.window.after, true).c_str(), reason,
		    bounds.after_why.c_str(),
		    number, place(bounds.window.before, false).c_str(), reason,
		    bounds.before_why.c_str(),
		    shown(analysis.run->events[lines.event[l]].text).c_str());
		if (whole.empty())
			continue;
		const Bounds &more = whole[l];
		int indent = number + 2 + thread + 2;
		if (more.window.after > bounds.window.after)
			fprintf(out, "%*sin this run also after line %ld: %s\n", indent, "",
			    more.window.after + 1, more.after_why.c_str());
		if (more.window.before < bounds.window.before)
			fprintf(out, "%*sin this run also before line %ld: %s\n", indent, "",
			    more.window.before + 1, more.before_why.c_str());
	}
}

void write_summary_of_orders(FILE *out, const Analysis &analysis,
    const std::vector<Bounds> &fixed, const std::vector<Bounds> &whole)
{
	const Lines &lines = analysis.lines;
	size_t count = lines.size();
	std::vector<size_t> never_move;
	size_t forced = 0, forced_here = 0;

	if (!analysis.counted) {
		fprintf(out, "threadline: %s: which lines never move and which may mix is not "
		    "worked out\n", analysis.error.c_str());
		return;
	}
	/* A line between two cuts is ordered with every other. */
	std::vector<bool> cut = cuts_of(lines, analysis.fixed);
	for (size_t l = 0; l < count; l++) {
		forced += fixed[l].window.predecessors;
		if (!whole.empty())
			forced_here += whole[l].window.predecessors;
		if ((l == 0 || cut[l - 1]) && cut[l])
			never_move.push_back(l + 1);
	}
	if (never_move.empty())
		fprintf(out, "threadline: no line has the same place in every run\n");
	else
		fprintf(out, "threadline: never move, the same place in every run: %s %s (%zu of %zu)\n",
		    never_move.size() == 1 ? "line" : "lines", ranges(never_move).c_str(),
		    never_move.size(), count);
	const Relation &here = whole_of(analysis);
	for (const auto &group : free_groups(lines, analysis.fixed)) {
		std::vector<size_t> threads;
		size_t members = 0;
		bool locked = false;
		for (uint32_t column : group) {
			threads.push_back(lines.column_thread[column]);
			members += lines.of_column[column].size();
			for (uint32_t other : group)
				locked = locked || (other != column &&
				    here.clock[lines.of_column[column].back() * here.stride + other] > 0);
		}
		bool main_in = threads.front() == 0;
		std::string names = main_in ? "main" : "";
		if (main_in)
			threads.erase(threads.begin());
		if (!threads.empty())
			names += std::string(main_in ? " and " : "") +
			    (threads.size() == 1 ? "thread " : "threads ") + ranges(threads);
		fprintf(out, "threadline: may come in any order among themselves: the %s of %s, "
		    "each thread's own in order%s\n", plural(members, "line", "lines").c_str(),
		    names.c_str(), locked ? "; in this run, locks ordered some of them" : "");
	}
	std::string stretches;
	for (const auto &stretch : free_stretches(cut, fixed)) {
		stretches += (stretches.empty() ? "lines " : "; ") + std::to_string(stretch.first + 1) +
		    "-" + std::to_string(stretch.second + 1);
		bool locked = false;
		for (size_t l = stretch.first; l <= stretch.second && !whole.empty(); l++)
			locked = locked || whole[l].window.predecessors > stretch.first;
		if (locked)
			stretches += " (in this run, locks ordered some of them)";
	}
	if (!stretches.empty())
		fprintf(out, "threadline: in any order within each group, and each group in its "
		    "place: %s\n", stretches.c_str());
	/* What comes after the end of every thread but its own, as sumguard's sum does. */
	const Relation &relation = analysis.fixed;
	std::vector<size_t> after_all;
	for (size_t l = 0; l < count; l++) {
		const auto &ends = relation.end_thread;
		size_t others = ends.size() - std::count(ends.begin(), ends.end(), lines.thread[l]);
		if (others > 0 && relation.ended_before(l).size() == others)
			after_all.push_back(l + 1);
	}
	if (relation.end_thread.size() > 0 && count > 0) {
		if (after_all.empty())
			fprintf(out, "threadline: no line comes after the end of every other thread\n");
		else
			fprintf(out, "threadline: after the end of every other thread, in every run: %s %s\n",
			    after_all.size() == 1 ? "line" : "lines", ranges(after_all).c_str());
	}
	size_t pairs = count * (count > 0 ? count - 1 : 0) / 2;
	if (pairs > 0)
		fprintf(out, "threadline: of %s, %zu %s their order in every run, %zu %s left to "
		    "the scheduler\n", plural(pairs, "pair of lines", "pairs of lines").c_str(),
		    forced, forced == 1 ? "keeps" : "keep", pairs - forced,
		    pairs - forced == 1 ? "is" : "are");
	if (forced_here > forced)
		fprintf(out, "threadline: in this run, the order in which the locks were taken put %s "
		    "in order: a run that takes them otherwise may swap %s, unless the program's "
		    "own data (a flag, a count) rules that out\n",
		    plural(forced_here - forced, "more pair", "more pairs").c_str(),
		    forced_here - forced == 1 ? "it" : "them");
}

/* Pairs seen both ways, per line: "24: 26, 28-40". */
void write_runs(FILE *out, const Analysis &first,
    const std::vector<std::vector<long>> &places, const std::vector<bool> &alike)
{
	const Lines &lines = first.lines;
	size_t count = lines.size(), both = 0, one_way = 0, compared = 0;
	std::vector<std::vector<size_t>> swapped(count);

	for (size_t k = 0; k < alike.size(); k++)
		compared += alike[k];
	for (size_t a = 0; a < count; a++) {
		for (size_t b = a + 1; b < count; b++) {
			if (first.fixed.before(lines, a, b) || first.fixed.before(lines, b, a))
				continue;
			bool forth = false, back = false;
			for (size_t k = 0; k < alike.size() && !(forth && back); k++) {
				if (!alike[k])
					continue;
				if (places[k][a] < places[k][b])
					forth = true;
				else
					back = true;
			}
			if (forth && back) {
				both++;
				swapped[a].push_back(b + 1);
			} else {
				one_way++;
			}
		}
	}
	if (both + one_way == 0) {
		fprintf(out, "threadline: in %s alike: no pair of lines was free to change\n",
		    plural(compared, "run", "runs").c_str());
		return;
	}
	fprintf(out, "threadline: in %s alike: of the %s, %zu came in both orders, "
	    "%zu in one order only (could change, not seen to in %zu runs)\n",
	    plural(compared, "run", "runs").c_str(),
	    plural(both + one_way, "free pair", "free pairs").c_str(), both, one_way, compared);
	if (both == 0)
		return;
	fprintf(out, "threadline: the pairs seen in both orders, by line:\n");
	for (size_t a = 0; a < count; a++)
		if (!swapped[a].empty())
			fprintf(out, "%5zu: %s\n", a + 1, ranges(swapped[a]).c_str());
}

/*
 * One line per fault found in each run, at most ten a run, then how
 * many more; false if there was any.
 */
bool write_faults(FILE *out, const std::vector<std::vector<std::string>> &faults)
{
	bool sound = true;

	for (size_t run = 0; run < faults.size(); run++) {
		for (size_t i = 0; i < faults[run].size() && i < 10; i++)
			fprintf(out, "threadline: error of the recorder: run %zu: %s\n", run + 1,
			    faults[run][i].c_str());
		if (faults[run].size() > 10)
			fprintf(out, "threadline: error of the recorder: run %zu: %zu more like "
			    "these\n", run + 1, faults[run].size() - 10);
		sound = sound && faults[run].empty();
	}
	if (!sound)
		fprintf(out, "threadline: the recorder saw lines in an order the synchronization "
		    "forbids\n");
	return sound;
}

} // namespace

bool write_orders(FILE *out, const std::vector<Run> &runs, size_t limit)
{
	if (runs.empty())
		return true;
	Analysis first;
	analyse(runs[0], first, limit);
	/*
	 * Of the other runs only their places, their likeness to the first
	 * and their faults are kept, so that many runs fit in memory.
	 */
	std::vector<std::vector<long>> places(runs.size());
	std::vector<bool> alike(runs.size(), true);
	std::vector<std::vector<std::string>> faults(runs.size());
	faults[0] = faults_of(first);
	places[0] = places_in(first.lines, first.lines);
	for (size_t k = 1; k < runs.size(); k++) {
		Analysis other;
		analyse(runs[k], other, limit);
		places[k] = places_in(first.lines, other.lines);
		alike[k] = first.counted && other.counted && same_shape(first, other, places[k]);
		faults[k] = faults_of(other);
	}
	const Lines &lines = first.lines;
	size_t count = lines.size();

	std::vector<Bounds> fixed(count), whole;
	PathScratch scratch;
	for (size_t l = 0; l < count; l++)
		fixed[l] = bounds_of(first, first.fixed, l, scratch);
	if (first.whole_differs) {
		whole.resize(count);
		for (size_t l = 0; l < count; l++)
			whole[l] = bounds_of(first, first.whole, l, scratch);
	}

	std::vector<std::string> seen;
	if (runs.size() > 1) {
		seen.resize(count);
		for (size_t l = 0; l < count; l++) {
			long low = -1, high = -1;
			size_t missing = 0;
			for (size_t k = 0; k < runs.size(); k++) {
				long place = places[k][l];
				if (place < 0) {
					missing++;
					continue;
				}
				low = low < 0 ? place : std::min(low, place);
				high = std::max(high, place);
			}
			seen[l] = std::to_string(low + 1);
			if (high > low)
				seen[l] += "-" + std::to_string(high + 1);
			if (missing > 0)
				seen[l] += " (absent " + std::to_string(missing) + ")";
		}
	}

	if (count == 0) {
		fprintf(out, "threadline: %s printed no line, so no order to show\n",
		    short_title(runs[0].title).c_str());
		return write_faults(out, faults);
	}
	fprintf(out, "threadline: orders of the %s that %s printed%s\n",
	    plural(count, "line", "lines").c_str(), short_title(runs[0].title).c_str(),
	    runs.size() > 1 ? ", numbered as in run 1" : "");
	fprintf(out, "threadline: in every run, each line comes after the line under \"after\" "
	    "and before the line under \"before\", for the reason beside it (\"-\": none)\n");
	fprintf(out, "threadline: threads are main, then 1, 2, ... in the order they were created\n");
	if (runs.size() > 1)
		fprintf(out, "threadline: \"seen\": the places it took in the %zu runs, where the "
		    "lines that bound it moved too (\"absent N\": not printed in N of them)\n",
		    runs.size());
	write_table(out, first, fixed, whole, seen);
	write_summary_of_orders(out, first, fixed, whole);
	if (runs.size() > 1 && !first.counted) {
		fprintf(out, "threadline: so many lines are not compared pair by pair between the "
		    "runs; each run was checked against its own events\n");
	} else if (runs.size() > 1) {
		for (size_t k = 1; k < runs.size(); k++)
			if (!alike[k])
				fprintf(out, "threadline: run %zu printed other lines, or its threads "
				    "synchronized otherwise: it was checked against its own events only\n",
				    k + 1);
		write_runs(out, first, places, alike);
	}

	return write_faults(out, faults);
}

RunOrders find_orders(const Run &run)
{
	RunOrders orders;
	Analysis analysis;

	analyse(run, analysis, 200000000);
	PathScratch scratch;
	for (size_t l = 0; l < analysis.lines.size(); l++) {
		Bounds bounds = bounds_of(analysis, analysis.fixed, l, scratch);
		LineWindow window;
		window.event = analysis.lines.event[l];
		window.after = window.run_after = bounds.window.after + 1;
		window.before = window.run_before = bounds.window.before + 1;
		window.after_why = window.run_after_why = bounds.after_why;
		window.before_why = window.run_before_why = bounds.before_why;
		if (analysis.whole_differs) {
			Bounds more = bounds_of(analysis, analysis.whole, l, scratch);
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
