/*
 * --orders, as text: for each printed line, the lines it must follow and
 * precede and why, and how far that holds; what never moves and what
 * may; and with --runs, what the runs showed.  All of it is found in
 * model/orders.cpp.
 */
#include "views/views.h"

#include <algorithm>
#include <set>

#include "model/orders.h"
#include "views/view_format.h"

namespace {

/* The text of a line for a terminal: no line feed, control bytes escaped. */
std::string shown(const std::string &text)
{
	// One trailing line feed goes, since the table ends each row itself; a line feed anywhere else
	// in the text is left for escaped() to deal with.
	bool feed = !text.empty() && text.back() == '\n';
	return escaped(feed ? text.substr(0, text.size() - 1) : text, true);
}

/* A long command line cut at a blank, for one line of the header. */
std::string short_title(const std::string &title)
{
	// The limit is above the cut below: a title cut at 64 bytes plus " ..." is 68 long, so a cut
	// title still fits in 72.
	if (title.size() <= 72)
		return title;
	// The last blank at or before byte 64 is where the title is cut. Without one, or with one only
	// at byte 0, which would leave nothing of the title, the cut falls at byte 64 even inside a
	// word.
	size_t blank = title.rfind(' ', 64);
	return title.substr(0, blank == std::string::npos || blank == 0 ? 64 : blank) + " ...";
}

// Takes numbers as they are printed, counted from 1, so callers push l + 1 and not the index l.
std::string lines_word(const std::vector<size_t> &numbers)
{
	return std::string(numbers.size() == 1 ? "line " : "lines ") + ranges(numbers);
}

/* The places each line took in the runs: "3-4 (absent 1)". */
std::vector<std::string> seen_places(const OrdersOfRuns &orders)
{
	size_t count = orders.first.lines.size();
	// With a single run the result stays empty and the loop below does nothing; whoever reads it
	// must check for several runs before indexing it.
	std::vector<std::string> seen(orders.runs > 1 ? count : 0);

	for (size_t l = 0; l < seen.size(); l++) {
		// Places count from 0 and a negative one means the line is absent from that run, so -1 can
		// stand for "none yet".
		long low = -1, high = -1;
		size_t missing = 0;
		for (size_t k = 0; k < orders.runs; k++) {
			long place = orders.held.places[k][l];
			if (place < 0) {
				missing++;
				continue;
			}
			// The first place found replaces the -1, which std::min would otherwise keep for good.
			// Places 2, absent, 3 give low 2, high 3 and one missing, written "3-4 (absent 1)".
			low = low < 0 ? place : std::min(low, place);
			high = std::max(high, place);
		}
		seen[l] = std::to_string(low + 1);
		if (high > low)
			seen[l] += "-" + std::to_string(high + 1);
		if (missing > 0)
			seen[l] += " (absent " + std::to_string(missing) + ")";
	}
	return seen;
}

// A settled line holds in "every" run however many were made. Otherwise the claim reaches no
// further than what was observed: all the runs given, or this one.
std::string holds_of(const OrdersOfRuns &report, size_t line)
{
	if (report.first.lines.settled(line))
		return "every";
	if (report.runs > 1)
		return "all " + std::to_string(report.runs);
	return "this";
}

/* The table: each line's window, how far it holds, and what this run's locks added. */
void write_table(FILE *out, const OrdersOfRuns &report, const std::vector<std::string> &seen)
{
	const Analysis &analysis = report.first;
	const Lines &lines = analysis.lines;
	size_t count = lines.size();
	bool runs = report.runs > 1;
	// Turns an index into the number printed, or "-" when there is no bound. An "after" bound is
	// missing when negative, a "before" bound when it is count or more; the rows below pass -1 or
	// count on purpose to get the "-".
	auto place = [&](long line, bool after) -> std::string {
		if (after ? line < 0 : line >= (long)count)
			return "-";
		return std::to_string(line + 1);
	};
	/* Columns as wide as what they hold. */
	int number = std::to_string(count).size(), thread = 6, holds = 5, places = 4, reason = 6;
	// The widths start at the length of the headings, so this loop can only widen a column, and a
	// table of short values still lines up under its heading.
	for (size_t l = 0; l < count; l++) {
		thread = std::max(thread, (int)thread_name(lines.thread[l], true).size());
		holds = std::max(holds, (int)holds_of(report, l).size());
		if (runs)
			places = std::max(places, (int)seen[l].size());
		reason = std::max(reason, (int)std::max(report.bounds[l].after_why.size(),
		    report.bounds[l].before_why.size()));
	}
	// The heading "line" takes four places, more than the line numbers themselves need up to 9999.
	number = std::max(number, 4);

	print(out, "%*s  %-*s  %-*s  ", number, "line", thread, "thread", holds, "holds");
	if (runs)
		print(out, "%-*s  ", places, "seen");
	// Each of these headings spans a number, a blank and a reason, the three parts that a row
	// prints for a bound.
	print(out, "%-*s  %-*s  text\n", number + 1 + reason, "after",
	    number + 1 + reason, "before");
	// Notes under a row start where the columns line, thread and holds end, each of them followed
	// by two blanks.
	int indent = number + 2 + thread + 2 + holds + 2;
	for (size_t l = 0; l < count; l++) {
		const Bounds &bounds = report.bounds[l];
		// The withdrawn lists are looked at only with several runs. A bound that another run
		// contradicted is shown as "-" in the row, and is spelled out in a note under it with the
		// runs that broke it.
		bool after_gone = runs && !report.after_withdrawn[l].empty();
		bool before_gone = runs && !report.before_withdrawn[l].empty();
		print(out, "%*zu  %-*s  %-*s  ", number, l + 1, thread,
		    thread_name(lines.thread[l], true).c_str(), holds, holds_of(report, l).c_str());
		if (runs)
			print(out, "%-*s  ", places, seen[l].c_str());
		print(out, "%*s %-*s  %*s %-*s  %s\n",
		    number, place(after_gone ? -1 : bounds.window.after, true).c_str(), reason,
		    after_gone ? "" : bounds.after_why.c_str(),
		    number, place(before_gone ? (long)count : bounds.window.before, false).c_str(),
		    reason, before_gone ? "" : bounds.before_why.c_str(),
		    shown(analysis.run->events[lines.event[l]].text).c_str());
		if (!lines.settled(l))
			print(out, "%*sdepends on this run: %s\n", indent, "",
			    unsettled_words(*analysis.run, lines, l).c_str());
		// The note takes the bound from report.bounds, which still has it although the row shows
		// "-".
		if (after_gone)
			print(out, "%*swithdrawn, not so in %s: after line %ld (%s)\n", indent, "",
			    report.after_withdrawn[l].c_str(), bounds.window.after + 1,
			    bounds.after_why.c_str());
		if (before_gone)
			print(out, "%*swithdrawn, not so in %s: before line %ld (%s)\n", indent, "",
			    report.before_withdrawn[l].c_str(), bounds.window.before + 1,
			    bounds.before_why.c_str());
		if (runs && report.held.ways[l] > 1)
			print(out, "%*scame out %zu ways: a data race?\n", indent, "",
			    report.held.ways[l]);
		// What follows adds orders of this run to a bound that holds in every run. An unsettled
		// line has no such bound, as its "holds" column already says.
		if (report.more.empty() || !lines.settled(l))
			continue;
		const Bounds &more = report.more[l];
		if (more.window.after > bounds.window.after)
			print(out, "%*sin this run also after line %ld: %s\n", indent, "",
			    more.window.after + 1, more.after_why.c_str());
		if (more.window.before < bounds.window.before)
			print(out, "%*sin this run also before line %ld: %s\n", indent, "",
			    more.window.before + 1, more.before_why.c_str());
	}
}

/* Which lines keep their place, and which depend on this run. */
void write_places(FILE *out, const OrdersOfRuns &report)
{
	const Analysis &analysis = report.first;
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
	// Once false this stays false: a line that another run may not print could shift every line
	// behind it, so no later line can be said to keep its place.
	bool settled_so_far = true;
	bool handlers = analysis.graph.handler_set >= 0;
	// The map gives, for a column, how many of its lines came before the handler was set: a line
	// qualifies when its index in the column is below that number. A column not in the map has
	// none.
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
		// What the runs showed outweighs the reasoning: a line that should stay but was seen
		// elsewhere is reported as withdrawn.
		if (report.runs > 1 && !report.held.same_place[l])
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
		// handler_set is an index into the run's events, negative when no handler was set; the
		// event's result holds the signal number.
		const Event &set = analysis.run->events[analysis.graph.handler_set];
		fprintf(out, "threadline: %s set a handler of signal %d: what it prints may come at any "
		    "time after, so that no later line keeps its place\n",
		    thread_name(set.thread).c_str(), set.result);
	}
	if (!withdrawn.empty())
		fprintf(out, "threadline: withdrawn, another run put them elsewhere: %s\n",
		    lines_word(withdrawn).c_str());
	if (report.runs > 1) {
		std::vector<size_t> same;
		// These lines kept their place in the runs seen without being bound to it. The binary
		// search needs never_move in ascending order, which the loop that filled it guarantees.
		for (size_t l = 0; l < count; l++)
			if (report.held.same_place[l] &&
			    !std::binary_search(never_move.begin(), never_move.end(), l + 1))
				same.push_back(l + 1);
		if (!same.empty())
			fprintf(out, "threadline: besides, the same place %s: %s\n",
			    report.held_words.c_str(), lines_word(same).c_str());
	}
	if (!unsettled.empty())
		fprintf(out, "threadline: depend on this run, so that another run may not print "
		    "them or print them in another thread: %s; what is said of them holds %s\n",
		    lines_word(unsettled).c_str(), report.runs > 1 ?
		    report.held_words.c_str() : "in this run");
}

/* The threads, and the stretches of the output, whose lines may come in any order. */
void write_free(FILE *out, const Analysis &analysis)
{
	const Lines &lines = analysis.lines;
	// "fixed" has the orders that are kept apart from the turns of the locks, "here" also those of
	// this run. The groups come from the first, and the second only tells whether locks happened
	// to order some of their lines.
	const Relation &fixed = analysis.fixed, &here = whole_of(analysis);
	std::vector<bool> cut = cuts_of(fixed);

	for (const auto &group : free_groups(fixed)) {
		std::vector<size_t> threads;
		size_t members = 0;
		bool locked = false;
		std::set<uint32_t> in_group(group.begin(), group.end());
		for (uint32_t column : group) {
			// Only the last thread added is compared, so a thread with several columns is named
			// once as long as they stand next to each other in the group.
			if (threads.empty() || threads.back() != (size_t)lines.column_thread[column])
				threads.push_back(lines.column_thread[column]);
			members += lines.of_column[column].size();
			// Columns of one group are free in "fixed"; if "here" orders two of them, it was the
			// locks of this run that did it.
			for (uint32_t other : here.ordered_with[column])
				locked = locked || in_group.count(other);
		}
		// Thread 0 is main and is looked for at the front only. It is taken out of the list to be
		// named by word: threads 0 and 4 become "main and thread 4".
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
	std::string stretches;
	// Both ends of a stretch are indices and both belong to it: the pair 2 and 5 is printed as
	// "3-6".
	for (const auto &stretch : free_stretches(cut, fixed)) {
		stretches += (stretches.empty() ? "lines " : "; ") + std::to_string(stretch.first + 1) +
		    "-" + std::to_string(stretch.second + 1);
		bool locked = false;
		// A stretch begins at a cut, so each of its lines has the stretch.first lines before the
		// cut as predecessors. One more than that must lie inside the stretch: with first 4, a
		// line with 5 predecessors was ordered after another line of its own stretch.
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
	// A line's predecessors are the lines that must come before it, so adding them up counts each
	// ordered pair once, at its later line. "forced" takes settled lines in the fixed orders,
	// "kept_here" takes every line in them, and "forced_here" takes every line with this run's
	// locks as well.
	uint64_t forced = 0, forced_here = 0, kept_here = 0;
	for (size_t l = 0; l < count; l++) {
		if (lines.settled(l))
			forced += fixed.settled_predecessors[l];
		forced_here += here.predecessors[l];
		kept_here += fixed.predecessors[l];
	}
	/* What comes after the end of every thread but its own, as sumguard's sum does. */
	std::vector<size_t> after_all, after_all_here;
	// The line's own thread is still running when it prints, hence the one less: with four threads
	// ending, three ends must come before the line. A run with a single such thread is left out,
	// as zero ends would satisfy it for every line.
	for (size_t l = 0; l < count; l++)
		if (fixed.threads_ending > 1 && fixed.ends_before[l] == fixed.threads_ending - 1)
			(lines.settled(l) ? after_all : after_all_here).push_back(l + 1);
	if (fixed.threads_ending > 0 && count > 0) {
		if (after_all.empty() && after_all_here.empty())
			fprintf(out, "threadline: no line comes after the end of every other thread\n");
		if (!after_all.empty())
			fprintf(out, "threadline: after the end of every other thread, in every run "
			    "with these lines: %s\n", lines_word(after_all).c_str());
		if (!after_all_here.empty())
			fprintf(out, "threadline: after the end of every other thread, in this run: "
			    "%s\n", lines_word(after_all_here).c_str());
	}
	// The product is made in 64 bits, as it grows with the square of the lines; ten lines make 45
	// pairs.
	uint64_t pairs = (uint64_t)count * (count > 0 ? count - 1 : 0) / 2;
	// The three numbers printed add up to all the pairs. With 45 pairs, 20 forced and 30 forced
	// here, the line says 20 keep their order, 10 more in this run, and 15 are left to the
	// scheduler.
	uint64_t this_run = forced_here - forced;
	if (pairs > 0)
		fprintf(out, "threadline: of %s, %llu %s their order in every run with these lines, "
		    "%s%llu %s left to the scheduler\n",
		    counted(pairs, "pair of lines", "pairs of lines").c_str(),
		    (unsigned long long)forced, forced == 1 ? "keeps" : "keep",
		    this_run > 0 ? format("%llu more in this run, ",
		    (unsigned long long)this_run).c_str() : "",
		    (unsigned long long)(pairs - forced_here), pairs - forced_here == 1 ? "is" : "are");
	// The two sums cover the same lines and differ only in the relation used, so what is left over
	// is owed to the order in which the locks were taken.
	if (forced_here > kept_here)
		fprintf(out, "threadline: in this run, the order in which the locks were taken put %s "
		    "in order: a run that takes them otherwise may swap %s, unless the program's "
		    "own data (a flag, a count) rules that out\n",
		    counted(forced_here - kept_here, "more pair", "more pairs").c_str(),
		    forced_here - kept_here == 1 ? "it" : "them");
}


// Only the first part weighs the other runs against the orders found; the other two speak of the
// first run alone, and so take just its analysis.
void write_summary_of_orders(FILE *out, const OrdersOfRuns &report)
{
	write_places(out, report);
	write_free(out, report.first);
	write_ends_and_pairs(out, report.first);
}

/* Pairs seen both ways, per line: "24: 26, 28-40". */
void write_runs(FILE *out, const Analysis &first, const OrdersInRuns &runs)
{
	const Lines &lines = first.lines;
	size_t count = lines.size(), both = 0, one_way = 0, compared = 0;
	std::vector<std::vector<size_t>> swapped(count);
	std::vector<bool> alike(runs.runs, true);

	// The comparison below asks fixed.before() about every pair, so it is given up here, before
	// any work is done, when no clocks were kept for the lines.
	if (first.fixed.clock.empty() && count > 0) {
		fprintf(out, "threadline: so many lines are not compared pair by pair between the "
		    "runs; each run was checked against its own events\n");
		return;
	}
	for (size_t k = 0; k < runs.runs; k++) {
		// A run is compared only if it has a place for each line of run 1. The first missing line
		// settles that, and keeps the absent mark, a negative place, from being read as an early
		// one below.
		for (size_t l = 0; l < count && alike[k]; l++)
			alike[k] = runs.places[k][l] >= 0;
		if (!alike[k])
			fprintf(out, "threadline: run %zu printed other lines: its pairs are not "
			    "compared\n", k + 1);
		compared += alike[k];
	}
	for (size_t a = 0; a < count; a++) {
		for (size_t b = a + 1; b < count; b++) {
			// A pair ordered either way by the fixed relation is not free, and counts neither as
			// seen both ways nor as seen one way.
			if (first.fixed.before(lines, a, b) || first.fixed.before(lines, b, a))
				continue;
			bool forth = false, back = false;
			// Stops as soon as both orders were seen, since further runs cannot change the answer.
			// Places 4 and 7 in one run, then 6 and 5 in the next, are enough.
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
				// The pair is listed under its smaller number only, so that it appears once.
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
		// Thirteen faults in a run give ten lines and then "3 more like these", so that one broken
		// run does not bury the rest.
		for (size_t i = 0; i < faults[run].size() && i < 10; i++)
			fprintf(out, "threadline: error of the recorder: run %zu: %s\n", run + 1,
			    faults[run][i].c_str());
		if (faults[run].size() > 10)
			fprintf(out, "threadline: error of the recorder: run %zu: %zu more like "
			    "these\n", run + 1, faults[run].size() - 10);
		// A single run with a fault makes the result false, and later runs without one do not turn
		// it back.
		sound = sound && faults[run].empty();
	}
	if (!sound)
		fprintf(out, "threadline: the recorder saw lines in an order the synchronization "
		    "forbids\n");
	return sound;
}

bool write_orders_into(FILE *out, const OrdersOfRuns &report)
{
	// Must come before anything reads report.first, which describes the first run.
	if (report.runs == 0)
		return true;
	const Analysis &first = report.first;
	const Run &run = *first.run;
	size_t count = first.lines.size();

	if (count == 0) {
		fprintf(out, "threadline: %s printed no line, so no order to show\n",
		    short_title(run.title).c_str());
		// Faults are reported even when no line was printed, so the result means the same on this
		// path as at the end.
		return write_faults(out, report.faults);
	}
	fprintf(out, "threadline: orders of the %s that %s printed%s\n",
	    counted(count, "line", "lines").c_str(), short_title(run.title).c_str(),
	    report.runs > 1 ? ", numbered as in run 1" : "");
	fprintf(out, "threadline: each line comes after the line under \"after\" and before the "
	    "line under \"before\", for the reason beside it (\"-\": none), as \"holds\" says: "
	    "\"every\", in every run with these lines (the same lines printed by the same "
	    "threads, the same calls); %s\n", report.runs > 1 ?
	    ("\"all " + std::to_string(report.runs) + "\", " + report.held_words).c_str() :
	    "\"this\", in this run");
	fprintf(out, "threadline: threads are main, then 1, 2, ... in the order they were created\n");
	if (report.runs > 1)
		fprintf(out, "threadline: lines are matched between runs by their text and the thread "
		    "that printed them, known by its place among its creator's threads; \"seen\": "
		    "the places it took in the %zu runs (\"absent N\": not printed in N of them)\n",
		    report.runs);
	// With one run the vector of places is empty, and write_table reads it only when there are
	// several.
	write_table(out, report, seen_places(report));
	write_summary_of_orders(out, report);
	if (report.runs > 1) {
		std::vector<size_t> varied;
		for (size_t l = 0; l < count; l++)
			if (report.held.ways[l] > 1)
				varied.push_back(l + 1);
		if (!varied.empty())
			fprintf(out, "threadline: the text of %s came out otherwise in another run: a "
			    "data race?\n", lines_word(varied).c_str());
		write_runs(out, first, report.held);
	}
	// The faults come last, after all that was derived, and alone decide the result; the tables
	// above do not affect it.
	return write_faults(out, report.faults);
}

} // namespace

/*
 * Standard error writes out every call at once: the text is gathered
 * first, and written in one piece, not in a system call for each part
 * of each of thousands of lines.
 */
bool write_orders(FILE *out, const OrdersOfRuns &report)
{
	// open_memstream sets these two, and they can be relied on only once the stream is flushed or
	// closed, so neither is used before the fclose below.
	char *text = nullptr;
	size_t size = 0;
	FILE *gathered = open_memstream(&text, &size);

	// Without the memory stream the same text goes straight to out, only in more calls.
	if (gathered == nullptr)
		return write_orders_into(out, report);
	bool sound = write_orders_into(gathered, report);
	// A failed close may mean that the gathered text is incomplete. Nothing has gone to out yet,
	// so writing the whole report again repeats nothing.
	if (fclose(gathered) != 0) {
		free(text);
		return write_orders_into(out, report);
	}
	fwrite(text, 1, size, out);
	// The buffer of open_memstream belongs to the caller and outlives the fclose, so it must be
	// freed on both paths.
	free(text);
	return sound;
}

bool write_orders(FILE *out, const Model &model)
{
	return write_orders(out, model.orders);
}

bool write_orders(FILE *out, const std::vector<Run> &runs, const std::string &held_words)
{
	// The report is a temporary that lasts until write_orders returns, by which time the text has
	// been written.
	return write_orders(out, find_orders_of_runs(runs, most_clocks_kept, held_words));
}
