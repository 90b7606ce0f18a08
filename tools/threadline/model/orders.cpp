/*
 * --orders: for each printed line, the lines it must follow and precede
 * and why; what never moves and what may; and with --runs, what the
 * runs showed.  The relation itself is in happens.cpp.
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

/* Everything derived from one run. */
struct Analysis {
	const Run *run = nullptr;
	Graph graph;
	Lines lines;
	Relation fixed, whole;	/* fixed edges only; all edges */
	bool has_whole = false, whole_differs = false;
};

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

std::string lines_word(const std::vector<size_t> &numbers)
{
	return std::string(numbers.size() == 1 ? "line " : "lines ") + ranges(numbers);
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

} // namespace

namespace {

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
		Keyed other = k == 0 ? first : keyed(runs[k]);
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

/* What the table and the summary say of one run, and of the runs after it. */
struct Report {
	const Analysis *first = nullptr;
	std::vector<Bounds> shown;	/* per line: fixed if settled, else this run's */
	std::vector<Bounds> more;	/* per settled line: this run's, if tighter */
	const OrdersInRuns *runs = nullptr;	/* null: one run */
	std::vector<std::string> after_withdrawn, before_withdrawn;	/* "run 3" or "" */
	std::vector<std::string> seen;	/* places, with --runs */
	std::string held_words;		/* "in all 5 runs", with --runs */
};

std::string holds_of(const Report &report, size_t line)
{
	if (report.first->lines.settled(line))
		return "every";
	if (report.runs != nullptr)
		return "all " + std::to_string(report.runs->runs);
	return "this";
}

void write_table(FILE *out, const Report &report)
{
	const Analysis &analysis = *report.first;
	const Lines &lines = analysis.lines;
	size_t count = lines.size();
	bool runs = report.runs != nullptr;
	auto place = [&](long line, bool after) -> std::string {
		if (after ? line < 0 : line >= (long)count)
			return "-";
		return std::to_string(line + 1);
	};
	/* Columns as wide as what they hold. */
	int number = std::to_string(count).size(), thread = 6, holds = 5, places = 4, reason = 6;
	for (size_t l = 0; l < count; l++) {
		thread = std::max(thread, (int)short_name(lines.thread[l]).size());
		holds = std::max(holds, (int)holds_of(report, l).size());
		if (runs)
			places = std::max(places, (int)report.seen[l].size());
		reason = std::max(reason, (int)std::max(report.shown[l].after_why.size(),
		    report.shown[l].before_why.size()));
	}
	number = std::max(number, 4);

	fprintf(out, "%*s  %-*s  %-*s  ", number, "line", thread, "thread", holds, "holds");
	if (runs)
		fprintf(out, "%-*s  ", places, "seen");
	fprintf(out, "%-*s  %-*s  text\n", number + 1 + reason, "after",
	    number + 1 + reason, "before");
	int indent = number + 2 + thread + 2 + holds + 2;
	for (size_t l = 0; l < count; l++) {
		const Bounds &bounds = report.shown[l];
		bool after_gone = runs && !report.after_withdrawn[l].empty();
		bool before_gone = runs && !report.before_withdrawn[l].empty();
		fprintf(out, "%*zu  %-*s  %-*s  ", number, l + 1, thread,
		    short_name(lines.thread[l]).c_str(), holds, holds_of(report, l).c_str());
		if (runs)
			fprintf(out, "%-*s  ", places, report.seen[l].c_str());
		fprintf(out, "%*s %-*s  %*s %-*s  %s\n",
		    number, place(after_gone ? -1 : bounds.window.after, true).c_str(), reason,
		    after_gone ? "" : bounds.after_why.c_str(),
		    number, place(before_gone ? (long)count : bounds.window.before, false).c_str(),
		    reason, before_gone ? "" : bounds.before_why.c_str(),
		    shown(analysis.run->events[lines.event[l]].text).c_str());
		if (!lines.settled(l))
			fprintf(out, "%*sdepends on this run: %s\n", indent, "",
			    unsettled_words(*analysis.run, lines, l).c_str());
		if (after_gone)
			fprintf(out, "%*swithdrawn, not so in %s: after line %ld (%s)\n", indent, "",
			    report.after_withdrawn[l].c_str(), bounds.window.after + 1,
			    bounds.after_why.c_str());
		if (before_gone)
			fprintf(out, "%*swithdrawn, not so in %s: before line %ld (%s)\n", indent, "",
			    report.before_withdrawn[l].c_str(), bounds.window.before + 1,
			    bounds.before_why.c_str());
		if (runs && report.runs->ways[l] > 1)
			fprintf(out, "%*scame out %zu ways: a data race?\n", indent, "",
			    report.runs->ways[l]);
		if (report.more.empty() || !lines.settled(l))
			continue;
		const Bounds &more = report.more[l];
		if (more.window.after > bounds.window.after)
			fprintf(out, "%*sin this run also after line %ld: %s\n", indent, "",
			    more.window.after + 1, more.after_why.c_str());
		if (more.window.before < bounds.window.before)
			fprintf(out, "%*sin this run also before line %ld: %s\n", indent, "",
			    more.window.before + 1, more.before_why.c_str());
	}
}

/* Which lines keep their place, and which depend on this run. */
void write_places(FILE *out, const Report &report)
{
	const Analysis &analysis = *report.first;
	const Lines &lines = analysis.lines;
	const Relation &fixed = analysis.fixed;
	size_t count = lines.size();
	std::vector<size_t> never_move, withdrawn, unsettled;

	/*
	 * A settled line between two cuts, with only settled lines before
	 * it, and before any signal handler was set: a handler may print at
	 * any time after that, in a run with one line more.
	 */
	std::vector<bool> cut = cuts_of(fixed);
	bool settled_so_far = true;
	bool handlers = analysis.graph.handler_set >= 0;
	auto before_handlers = [&](size_t l) {
		auto found = fixed.before_handlers.find(lines.column[l]);
		return found != fixed.before_handlers.end() && found->second > lines.index[l];
	};
	for (size_t l = 0; l < count; l++) {
		settled_so_far = settled_so_far && lines.settled(l) &&
		    (!handlers || before_handlers(l));
		if (!lines.settled(l))
			unsettled.push_back(l + 1);
		if (!settled_so_far || !(l == 0 || cut[l - 1]) || !cut[l])
			continue;
		if (report.runs != nullptr && !report.runs->same_place[l])
			withdrawn.push_back(l + 1);
		else
			never_move.push_back(l + 1);
	}
	if (never_move.empty())
		fprintf(out, "threadline: no line has the same place in every run with these lines\n");
	else
		fprintf(out, "threadline: never move, the same place in every run with these lines: "
		    "%s (%zu of %zu)\n", lines_word(never_move).c_str(), never_move.size(), count);
	if (handlers) {
		const Event &set = analysis.run->events[analysis.graph.handler_set];
		fprintf(out, "threadline: %s set a handler of signal %d: what it prints may come at any "
		    "time after, so that no later line keeps its place\n",
		    thread_name(set.thread).c_str(), set.result);
	}
	if (!withdrawn.empty())
		fprintf(out, "threadline: withdrawn, another run put them elsewhere: %s\n",
		    lines_word(withdrawn).c_str());
	if (report.runs != nullptr) {
		std::vector<size_t> same;
		for (size_t l = 0; l < count; l++)
			if (report.runs->same_place[l] &&
			    !std::binary_search(never_move.begin(), never_move.end(), l + 1))
				same.push_back(l + 1);
		if (!same.empty())
			fprintf(out, "threadline: besides, the same place %s: %s\n",
			    report.held_words.c_str(), lines_word(same).c_str());
	}
	if (!unsettled.empty())
		fprintf(out, "threadline: depend on this run, so that another run may not print "
		    "them or print them in another thread: %s; what is said of them holds %s\n",
		    lines_word(unsettled).c_str(), report.runs != nullptr ?
		    report.held_words.c_str() : "in this run");
}

/* The threads, and the stretches of the output, whose lines may come in any order. */
void write_free(FILE *out, const Analysis &analysis)
{
	const Lines &lines = analysis.lines;
	const Relation &fixed = analysis.fixed, &here = whole_of(analysis);
	std::vector<bool> cut = cuts_of(fixed);

	for (const auto &group : free_groups(fixed)) {
		std::vector<size_t> threads;
		size_t members = 0;
		bool locked = false;
		std::set<uint32_t> in_group(group.begin(), group.end());
		for (uint32_t column : group) {
			if (threads.empty() || threads.back() != (size_t)lines.column_thread[column])
				threads.push_back(lines.column_thread[column]);
			members += lines.of_column[column].size();
			for (uint32_t other : here.ordered_with[column])
				locked = locked || in_group.count(other);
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
		for (size_t l = stretch.first; l <= stretch.second; l++)
			locked = locked || here.predecessors[l] > stretch.first;
		if (locked)
			stretches += " (in this run, locks ordered some of them)";
	}
	if (!stretches.empty())
		fprintf(out, "threadline: in any order within each group, and each group in its "
		    "place: %s\n", stretches.c_str());
}

/* The lines after every other thread's end, and the pairs of lines kept in order. */
void write_ends_and_pairs(FILE *out, const Analysis &analysis)
{
	const Lines &lines = analysis.lines;
	const Relation &fixed = analysis.fixed, &here = whole_of(analysis);
	size_t count = lines.size();
	uint64_t forced = 0, forced_here = 0, kept_here = 0;
	for (size_t l = 0; l < count; l++) {
		if (lines.settled(l))
			forced += fixed.settled_predecessors[l];
		forced_here += here.predecessors[l];
		kept_here += fixed.predecessors[l];
	}
	/* What comes after the end of every thread but its own, as sumguard's sum does. */
	std::vector<size_t> after_all;
	for (size_t l = 0; l < count; l++)
		if (lines.settled(l) && fixed.threads_ending > 1 &&
		    fixed.ends_before[l] == fixed.threads_ending - 1)
			after_all.push_back(l + 1);
	if (fixed.threads_ending > 0 && count > 0) {
		if (after_all.empty())
			fprintf(out, "threadline: no line comes after the end of every other thread\n");
		else
			fprintf(out, "threadline: after the end of every other thread, in every run "
			    "with these lines: %s\n", lines_word(after_all).c_str());
	}
	uint64_t pairs = (uint64_t)count * (count > 0 ? count - 1 : 0) / 2;
	uint64_t this_run = forced_here - forced;
	if (pairs > 0 && this_run == 0)
		fprintf(out, "threadline: of %s, %llu %s their order in every run with these lines, "
		    "%llu %s left to the scheduler\n",
		    plural(pairs, "pair of lines", "pairs of lines").c_str(),
		    (unsigned long long)forced, forced == 1 ? "keeps" : "keep",
		    (unsigned long long)(pairs - forced), pairs - forced == 1 ? "is" : "are");
	else if (pairs > 0)
		fprintf(out, "threadline: of %s, %llu %s their order in every run with these lines, "
		    "%llu more in this run, %llu %s left to the scheduler\n",
		    plural(pairs, "pair of lines", "pairs of lines").c_str(),
		    (unsigned long long)forced, forced == 1 ? "keeps" : "keep",
		    (unsigned long long)this_run, (unsigned long long)(pairs - forced_here),
		    pairs - forced_here == 1 ? "is" : "are");
	if (forced_here > kept_here)
		fprintf(out, "threadline: in this run, the order in which the locks were taken put %s "
		    "in order: a run that takes them otherwise may swap %s, unless the program's "
		    "own data (a flag, a count) rules that out\n",
		    plural(forced_here - kept_here, "more pair", "more pairs").c_str(),
		    forced_here - kept_here == 1 ? "it" : "them");
}


void write_summary_of_orders(FILE *out, const Report &report)
{
	write_places(out, report);
	write_free(out, *report.first);
	write_ends_and_pairs(out, *report.first);
}

/* Pairs seen both ways, per line: "24: 26, 28-40". */
void write_runs(FILE *out, const Analysis &first, const OrdersInRuns &runs)
{
	const Lines &lines = first.lines;
	size_t count = lines.size(), both = 0, one_way = 0, compared = 0;
	std::vector<std::vector<size_t>> swapped(count);
	std::vector<bool> alike(runs.runs, true);

	if (first.fixed.clock.empty() && count > 0) {
		fprintf(out, "threadline: so many lines are not compared pair by pair between the "
		    "runs; each run was checked against its own events\n");
		return;
	}
	for (size_t k = 0; k < runs.runs; k++) {
		for (size_t l = 0; l < count && alike[k]; l++)
			alike[k] = runs.places[k][l] >= 0;
		if (!alike[k])
			fprintf(out, "threadline: run %zu printed other lines: its pairs are not "
			    "compared\n", k + 1);
		compared += alike[k];
	}
	for (size_t a = 0; a < count; a++) {
		for (size_t b = a + 1; b < count; b++) {
			if (first.fixed.before(lines, a, b) || first.fixed.before(lines, b, a))
				continue;
			bool forth = false, back = false;
			for (size_t k = 0; k < runs.runs && !(forth && back); k++) {
				if (!alike[k])
					continue;
				if (runs.places[k][a] < runs.places[k][b])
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

/* What the runs after the first showed of each line's places and bounds. */
void compare_runs(Report &report, OrdersInRuns &held, const std::vector<Run> &runs,
    size_t limit, const std::string &held_words)
{
	const Lines &lines = report.first->lines;
	size_t count = lines.size();

	held = orders_in_all(runs, limit);
	report.runs = &held;
	report.held_words = held_words.empty() ?
	    "in all " + std::to_string(runs.size()) + " runs" : held_words;
	report.seen.resize(count);
	report.after_withdrawn.resize(count);
	report.before_withdrawn.resize(count);
	for (size_t l = 0; l < count; l++) {
		long low = -1, high = -1;
		size_t missing = 0;
		for (size_t k = 0; k < runs.size(); k++) {
			long place = held.places[k][l];
			if (place < 0) {
				missing++;
				continue;
			}
			low = low < 0 ? place : std::min(low, place);
			high = std::max(high, place);
		}
		report.seen[l] = std::to_string(low + 1);
		if (high > low)
			report.seen[l] += "-" + std::to_string(high + 1);
		if (missing > 0)
			report.seen[l] += " (absent " + std::to_string(missing) + ")";
		const Window &window = report.shown[l].window;
		if (window.after >= 0)
			report.after_withdrawn[l] = contradicted(held, window.after, l,
			    lines.settled(l));
		if (window.before < (long)count)
			report.before_withdrawn[l] = contradicted(held, l, window.before,
			    lines.settled(l));
	}
}

} // namespace

bool write_orders(FILE *out, const std::vector<Run> &runs, size_t limit)
{
	return write_orders(out, runs, "", limit);
}

bool write_orders(FILE *out, const std::vector<Run> &runs, const std::string &held_words,
    size_t limit)
{
	if (runs.empty())
		return true;
	Analysis first;
	analyse(runs[0], first, runs.size() > 1 ? limit : 0);
	/* Of the other runs only their faults are kept, so that many runs fit in memory. */
	std::vector<std::vector<std::string>> faults(runs.size());
	faults[0] = faults_of(first);
	for (size_t k = 1; k < runs.size(); k++) {
		Analysis other;
		analyse(runs[k], other, 0);
		faults[k] = faults_of(other);
	}
	const Lines &lines = first.lines;
	size_t count = lines.size();

	Report report;
	report.first = &first;
	report.shown.resize(count);
	PathScratch scratch;
	for (size_t l = 0; l < count; l++)
		report.shown[l] = bounds_of(first, lines.settled(l) ? first.fixed : whole_of(first), l,
		    scratch);
	if (first.whole_differs) {
		report.more.resize(count);
		for (size_t l = 0; l < count; l++)
			if (lines.settled(l))
				report.more[l] = bounds_of(first, first.whole, l, scratch);
	}
	OrdersInRuns held;
	if (runs.size() > 1)
		compare_runs(report, held, runs, limit, held_words);

	if (count == 0) {
		fprintf(out, "threadline: %s printed no line, so no order to show\n",
		    short_title(runs[0].title).c_str());
		return write_faults(out, faults);
	}
	fprintf(out, "threadline: orders of the %s that %s printed%s\n",
	    plural(count, "line", "lines").c_str(), short_title(runs[0].title).c_str(),
	    runs.size() > 1 ? ", numbered as in run 1" : "");
	fprintf(out, "threadline: each line comes after the line under \"after\" and before the "
	    "line under \"before\", for the reason beside it (\"-\": none), as \"holds\" says: "
	    "\"every\", in every run with these lines (the same lines printed by the same "
	    "threads, the same calls); %s\n", runs.size() > 1 ?
	    ("\"all " + std::to_string(runs.size()) + "\", " + report.held_words).c_str() :
	    "\"this\", in this run");
	fprintf(out, "threadline: threads are main, then 1, 2, ... in the order they were created\n");
	if (runs.size() > 1)
		fprintf(out, "threadline: lines are matched between runs by their text and the thread "
		    "that printed them, known by its place among its creator's threads; \"seen\": "
		    "the places it took in the %zu runs (\"absent N\": not printed in N of them)\n",
		    runs.size());
	write_table(out, report);
	write_summary_of_orders(out, report);
	if (runs.size() > 1) {
		std::vector<size_t> varied;
		for (size_t l = 0; l < count; l++)
			if (held.ways[l] > 1)
				varied.push_back(l + 1);
		if (!varied.empty())
			fprintf(out, "threadline: the text of %s came out otherwise in another run: a "
			    "data race?\n", lines_word(varied).c_str());
		write_runs(out, first, held);
	}
	return write_faults(out, faults);
}

RunOrders find_orders(const Run &run)
{
	RunOrders orders;
	Analysis analysis;

	analyse(run, analysis, 0);
	PathScratch scratch;
	const Lines &lines = analysis.lines;
	for (size_t l = 0; l < lines.size(); l++) {
		bool settled = lines.settled(l);
		Bounds bounds = bounds_of(analysis, settled ? analysis.fixed : whole_of(analysis), l,
		    scratch);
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
		} else if (analysis.whole_differs) {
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
	    "semaphore", "signal"};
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
