/*
 * --orders, as text: for each printed line, the lines it must follow and
 * precede in every run and why; what never moves and what may; and with
 * --runs, what the runs showed.  All of it is found in model/orders.cpp.
 */
#include "views/views.h"

#include <algorithm>

#include "model/orders.h"
#include "views/view_format.h"

namespace {

/* The text of a line for a terminal: no line feed, control bytes escaped. */
std::string shown(const std::string &text)
{
	bool feed = !text.empty() && text.back() == '\n';
	return escaped(feed ? text.substr(0, text.size() - 1) : text, true);
}

/* A long command line cut at a blank, for one line of the header. */
std::string short_title(const std::string &title)
{
	if (title.size() <= 72)
		return title;
	size_t blank = title.rfind(' ', 64);
	return title.substr(0, blank == std::string::npos || blank == 0 ? 64 : blank) + " ...";
}

/* The table: each line's window in every run, and what this run's locks added. */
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
		thread = std::max(thread, (int)thread_name(lines.thread[l], true).size());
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
		    thread_name(lines.thread[l], true).c_str());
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

/* The threads whose lines may come in any order among themselves. */
void write_free_groups(FILE *out, const Analysis &analysis)
{
	const Lines &lines = analysis.lines;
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
		    "each thread's own in order%s\n", counted(members, "line", "lines").c_str(),
		    names.c_str(), locked ? "; in this run, locks ordered some of them" : "");
	}
}

/* The stretches between two cuts whose lines are free of each other. */
void write_free_stretches(FILE *out, const std::vector<bool> &cut,
    const std::vector<Bounds> &fixed, const std::vector<Bounds> &whole)
{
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
	write_free_groups(out, analysis);
	write_free_stretches(out, cut, fixed, whole);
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
		    "the scheduler\n", counted(pairs, "pair of lines", "pairs of lines").c_str(),
		    forced, forced == 1 ? "keeps" : "keep", pairs - forced,
		    pairs - forced == 1 ? "is" : "are");
	if (forced_here > forced)
		fprintf(out, "threadline: in this run, the order in which the locks were taken put %s "
		    "in order: a run that takes them otherwise may swap %s, unless the program's "
		    "own data (a flag, a count) rules that out\n",
		    counted(forced_here - forced, "more pair", "more pairs").c_str(),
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
		    counted(compared, "run", "runs").c_str());
		return;
	}
	fprintf(out, "threadline: in %s alike: of the %s, %zu came in both orders, "
	    "%zu in one order only (could change, not seen to in %zu runs)\n",
	    counted(compared, "run", "runs").c_str(),
	    counted(both + one_way, "free pair", "free pairs").c_str(), both, one_way, compared);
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

/* "3-5 (absent 1)": the places each line of the first run took in all. */
std::vector<std::string> seen_places(const OrdersOfRuns &orders)
{
	size_t count = orders.first.lines.size();
	const std::vector<std::vector<long>> &places = orders.places;
	size_t runs = orders.runs;
	std::vector<std::string> seen;
	if (runs > 1) {
		seen.resize(count);
		for (size_t l = 0; l < count; l++) {
			long low = -1, high = -1;
			size_t missing = 0;
			for (size_t k = 0; k < runs; k++) {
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

	return seen;
}

} // namespace

bool write_orders(FILE *out, const OrdersOfRuns &orders)
{
	if (orders.runs == 0)
		return true;
	const Analysis &first = orders.first;
	const Run &run = *first.run;
	const std::vector<Bounds> &fixed = orders.fixed, &whole = orders.whole;
	const std::vector<std::vector<std::string>> &faults = orders.faults;
	const std::vector<bool> &alike = orders.alike;
	size_t count = first.lines.size();
	std::vector<std::string> seen = seen_places(orders);

	if (count == 0) {
		fprintf(out, "threadline: %s printed no line, so no order to show\n",
		    short_title(run.title).c_str());
		return write_faults(out, faults);
	}
	fprintf(out, "threadline: orders of the %s that %s printed%s\n",
	    counted(count, "line", "lines").c_str(), short_title(run.title).c_str(),
	    orders.runs > 1 ? ", numbered as in run 1" : "");
	fprintf(out, "threadline: in every run, each line comes after the line under \"after\" "
	    "and before the line under \"before\", for the reason beside it (\"-\": none)\n");
	fprintf(out, "threadline: threads are main, then 1, 2, ... in the order they were created\n");
	if (orders.runs > 1)
		fprintf(out, "threadline: \"seen\": the places it took in the %zu runs, where the "
		    "lines that bound it moved too (\"absent N\": not printed in N of them)\n",
		    orders.runs);
	write_table(out, first, fixed, whole, seen);
	write_summary_of_orders(out, first, fixed, whole);
	if (orders.runs > 1 && !first.counted) {
		fprintf(out, "threadline: so many lines are not compared pair by pair between the "
		    "runs; each run was checked against its own events\n");
	} else if (orders.runs > 1) {
		for (size_t k = 1; k < orders.runs; k++)
			if (!alike[k])
				fprintf(out, "threadline: run %zu printed other lines, or its threads "
				    "synchronized otherwise: it was checked against its own events only\n",
				    k + 1);
		write_runs(out, first, orders.places, alike);
	}

	return write_faults(out, faults);
}

bool write_orders(FILE *out, const Model &model)
{
	return write_orders(out, model.orders);
}
