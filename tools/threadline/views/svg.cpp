/*
 * The picture: one lane per thread, main on top, time from left to
 * right in microseconds.  A lane's bar shows its states (states.h), each
 * in a colour of its own, with a stripe under the running parts in the
 * colour of the CPU; above the bar, a thin line for each lock held; on
 * it, a dot per printed line, a cross per failed try, a red mark where a
 * fatal signal struck.  Hover over anything for its text and times.
 *
 * States too short to see are gathered, a pixel at a time, into one
 * piece in the colour of the state that took most of that time, so the
 * picture stays a few MB at a thousand threads.
 */
#include "views/views.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <sched.h>

#include "views/svg_colours.h"
#include "views/svg_text.h"
#include "views/view_format.h"

namespace {

const double picture_width = 1200, left = 160, right = picture_width - 30;
const double smallest_piece = 1.0;	/* px: shorter states are gathered */
const size_t lanes_per_axis = 50;	/* the axis comes again after so many lanes */
const double axis_band = 16;		/* px: the height of an axis between lanes */

const char *cpu_colour(int cpu)
{
	return cpu < 0 ? "#ffffff" : cpu_colours[(size_t)cpu % cpu_colour_count];
}

/* A round step for about eight ticks over the given span. */
double tick_step(double span)
{
	double raw = span / 8;

	if (raw <= 0)
		return 1;
	double power = std::pow(10.0, std::floor(std::log10(raw)));
	for (double factor : {1.0, 2.0, 5.0, 10.0})
		if (power * factor >= raw)
			return power * factor;
	return power * 10;
}

/* The unit of the axis: the one in which the run's span reads best. */
struct TimeUnit {
	double nanoseconds;
	const char *name;
};

TimeUnit unit_for(uint64_t span)
{
	if (span >= 10000000000ull)
		return TimeUnit{1e9, "s"};
	if (span >= 10000000ull)
		return TimeUnit{1e6, "ms"};
	return TimeUnit{1e3, "\xc2\xb5s"};
}

struct Canvas {
	FILE *out;
	uint64_t end_time;
	TimeUnit unit;
	const Derived *derived;	/* for the holders of the locks waited for */

	double x(uint64_t time) const
	{
		return left + (right - left) * (end_time ? (double)time / (double)end_time : 0.0);
	}
};

/* Tick labels at Y, and grid lines from GRID_TOP to GRID_BOTTOM. */
void axis(const Canvas &canvas, double y, double grid_top, double grid_bottom)
{
	double span = (double)canvas.end_time / canvas.unit.nanoseconds;
	double step = tick_step(span);

	for (long i = 0; (double)i * step <= span + step * 1e-9; i++) {
		double tick = (double)i * step;
		double x = canvas.x((uint64_t)std::llround(tick * canvas.unit.nanoseconds));
		if (grid_bottom > grid_top)
			print(canvas.out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
			    "stroke=\"#e3e3e3\"/>\n", x, grid_top, x, grid_bottom);
		print(canvas.out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" "
		    "text-anchor=\"middle\" fill=\"#333333\">%g</text>\n", x, y, tick);
	}
}

/* ", held by thread 2": who held the mutex as the wait for it began. */
std::string holder_text(const Derived &derived, const ThreadStates &waiter, const State &wait)
{
	for (const Hold &hold : derived.holds)
		if (hold.kind == HOLD_MUTEX && hold.object == wait.object &&
		    hold.thread != waiter.thread && hold.begin <= wait.begin &&
		    (hold.end > wait.begin || !hold.released) &&
		    (size_t)hold.thread < derived.threads.size())
			return ", held by " + derived.threads[hold.thread].name;
	return ", its holder not recorded";
}

/* What a piece of a bar says on hover. */
std::string state_title(const Derived &derived, const ThreadStates &thread, const State &state)
{
	std::string text = thread.name + ": " + state_name(state.kind);

	switch (state.kind) {
	case ST_RUNNING:
		if (state.cpu >= 0)
			text += format(" on CPU %d", state.cpu);
		if (state.call != ST_KIND_COUNT)
			text += std::string(", inside ") + call_name(state.call);
		break;
	case ST_JOINING: text += format(" %llu", (unsigned long long)state.object); break;
	case ST_MUTEX:
		text += format(" (%llu)", (unsigned long long)state.object) +
		    holder_text(derived, thread, state);
		break;
	case ST_COND:
	case ST_SEM:
	case ST_RWLOCK:
	case ST_BARRIER:
		text += format(" (%llu)", (unsigned long long)state.object);
		break;
	default: break;
	}
	return text + format(", %.1f µs from %.1f µs", micro(state.end - state.begin),
	    micro(state.begin));
}

/* A piece of a bar as drawn: one state, or several too short to see. */
struct Piece {
	uint64_t begin = 0, end = 0;
	StateKind kind = ST_RUNNING;
	int cpu = -1;
	std::string title;
};

/* The states of a lane as pieces of at least a pixel, where they can be. */
std::vector<Piece> pieces_of(const Canvas &canvas, const ThreadStates &thread)
{
	std::vector<Piece> pieces;
	std::vector<const State *> gathered;

	auto flush = [&]() {
		if (gathered.empty())
			return;
		Piece piece;
		if (gathered.size() == 1) {
			const State &state = *gathered[0];
			piece = Piece{state.begin, state.end, state.kind, state.cpu,
			    state_title(*canvas.derived, thread, state)};
		} else {
			uint64_t time[ST_KIND_COUNT] = {};
			uint64_t longest_run = 0;
			for (const State *state : gathered) {
				uint64_t length = state->end - state->begin;
				time[state->kind] += length;
				if (state->kind == ST_RUNNING && length >= longest_run) {
					longest_run = length;
					piece.cpu = state->cpu;
				}
			}
			int most = 0;
			for (int kind = 1; kind < ST_KIND_COUNT; kind++)
				if (time[kind] > time[most])
					most = kind;
			piece.kind = (StateKind)most;
			if (piece.kind != ST_RUNNING)
				piece.cpu = -1;
			piece.begin = gathered.front()->begin;
			piece.end = gathered.back()->end;
			piece.title = thread.name + format(": %zu short states, %.1f to %.1f µs:",
			    gathered.size(), micro(piece.begin), micro(piece.end));
			const char *comma = "";
			for (int kind = 0; kind < ST_KIND_COUNT; kind++)
				if (time[kind] > 0) {
					piece.title += format("%s %s %.1f µs", comma,
					    state_name((StateKind)kind), micro(time[kind]));
					comma = ",";
				}
		}
		pieces.push_back(piece);
		gathered.clear();
	};
	for (const State &state : thread.states) {
		if (canvas.x(state.end) - canvas.x(state.begin) >= smallest_piece) {
			flush();
			gathered.push_back(&state);
			flush();
			continue;
		}
		gathered.push_back(&state);
		if (canvas.x(state.end) - canvas.x(gathered.front()->begin) >= smallest_piece)
			flush();
	}
	flush();
	return pieces;
}

/* The hover text of a lane's name. */
std::string thread_title(const Derived &derived, const ThreadStates &thread)
{
	std::string text = thread.lane;

	if (thread.created && thread.creator >= 0)
		text += format(": created by %s at %.1f µs",
		    derived.threads[(size_t)thread.creator].name.c_str(), micro(thread.created_at));
	text += format(", seen from %.1f µs", micro(thread.begin));
	text += thread.ended ? format(", ended at %.1f µs", micro(thread.end)) :
	    std::string(", still alive at the end");
	if (thread.joined && thread.joiner >= 0)
		text += format(", joined by %s at %.1f µs",
		    derived.threads[(size_t)thread.joiner].name.c_str(), micro(thread.joined_at));
	if (!thread.cpus.empty())
		text += (thread.cpus.size() == 1 ? "; ran on CPU " : "; ran on CPUs ") +
		    ranges(thread.cpus);
	return text;
}

/* Where a lane's parts go. */
struct LaneBox {
	double top, height;
	double middle, bar, bar_top, stripe;

	LaneBox(double lane_top, double lane_height)
	    : top(lane_top), height(lane_height), middle(top + height / 2),
	      bar(height * 0.64), bar_top(middle - bar / 2 + height * 0.06),
	      stripe(std::max(1.5, bar * 0.28))
	{
	}
};

/* The lane's name, and the life of a made thread: from its creation to its join. */
void draw_name_and_life(const Canvas &canvas, const Derived &derived,
    const ThreadStates &thread, const LaneBox &box, bool shaded)
{
	FILE *out = canvas.out;
	double top = box.top, height = box.height, middle = box.middle;

	if (shaded)
		print(out, "<rect x=\"0\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" "
		    "fill=\"#dfe4ea\" fill-opacity=\"0.45\"/>\n", top, picture_width, height);
	/* A long name is drawn smaller, down to 8 px, then cut. */
	double size = std::min(12.0, height * 0.8);
	while (size > 8 && text_width(thread.lane, size, false) > left - 12)
		size -= 0.5;
	print(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.1f\" text-anchor=\"end\">"
	    "<title>%s</title>%s</text>\n", left - 8, middle + size * 0.35, size,
	    xml_text(thread_title(derived, thread)).c_str(),
	    xml_text(fitted(thread.lane, left - 12, size)).c_str());
	if (!thread.created)
		return;
	uint64_t gone = thread.joined ? thread.joined_at : canvas.end_time;
	print(out, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\" "
	    "stroke-width=\"1\"%s/>\n", canvas.x(thread.created_at), middle,
	    std::max(canvas.x(gone), canvas.x(thread.created_at) + 1), middle, life_colour,
	    thread.joined ? "" : " stroke-dasharray=\"3,2\"");
	print(out, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\"/>\n",
	    canvas.x(thread.created_at), top + 1, canvas.x(thread.created_at),
	    top + height - 1, life_colour);
	if (thread.joined)
		print(out, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
		    "stroke=\"%s\"/>\n", canvas.x(gone), top + 1, canvas.x(gone),
		    top + height - 1, life_colour);
}

/* The bar: its states, with the CPU as a stripe under the running parts. */
void draw_bar(const Canvas &canvas, const ThreadStates &thread, const LaneBox &box)
{
	FILE *out = canvas.out;
	double bar = box.bar, bar_top = box.bar_top, stripe = box.stripe;

	for (const Piece &piece : pieces_of(canvas, thread)) {
		double x = canvas.x(piece.begin);
		double width = std::max(canvas.x(piece.end) - x, 0.5);
		bool running = piece.kind == ST_RUNNING;
		print(out, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\">"
		    "<title>%s</title></rect>\n", x, bar_top, width,
		    running ? bar - stripe : bar, state_colours[piece.kind],
		    xml_text(piece.title).c_str());
		if (!running)
			continue;
		/* The CPU, as a stripe of its colour, and its number where it fits. */
		print(out, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" "
		    "fill=\"%s\"/>\n", x, bar_top + bar - stripe, width, stripe,
		    cpu_colour(piece.cpu));
		if (piece.cpu >= 0 && width >= 18 && bar - stripe >= 8)
			print(out, "<text x=\"%.2f\" y=\"%.1f\" font-size=\"%.1f\" fill=\"#ffffff\" "
			    "pointer-events=\"none\">%d</text>\n", x + 2, bar_top + bar - stripe - 1.5,
			    std::min(10.0, bar - stripe - 1), piece.cpu);
	}

}

/* The locks it held, as thin lines over the bar; holds of one lock
   that begin within a pixel of each other share one line. */
void draw_holds(const Canvas &canvas, const Derived &derived, const ThreadStates &thread,
    const LaneBox &box)
{
	FILE *out = canvas.out;
	double bar_top = box.bar_top, height = box.height;
	const std::vector<size_t> &holds = thread.holds;
	for (size_t i = 0; i < holds.size();) {
		const Hold &hold = derived.holds[holds[i]];
		double x = canvas.x(hold.begin);
		uint64_t end = hold.end, held = 0;
		size_t next = i;
		for (; next < holds.size(); next++) {
			const Hold &other = derived.holds[holds[next]];
			if (next > i && (other.kind != hold.kind || other.object != hold.object ||
			    canvas.x(other.begin) - x >= smallest_piece))
				break;
			end = std::max(end, other.end);
			held += other.end - other.begin;
		}
		const char *what = hold.kind == HOLD_MUTEX ? "mutex" :
		    hold.kind == HOLD_READ ? "rwlock (to read)" : "rwlock (to write)";
		std::string title = thread.name + format(": held %s %llu for %.1f µs from %.1f µs%s",
		    what, (unsigned long long)hold.object, micro(hold.end - hold.begin),
		    micro(hold.begin), hold.released ? "" : ", never released");
		if (next - i > 1)
			title = thread.name + format(": held %s %llu %zu times from %.1f to %.1f µs, "
			    "%.1f µs in all", what, (unsigned long long)hold.object, next - i,
			    micro(hold.begin), micro(end), micro(held));
		print(out, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\">"
		    "<title>%s</title></rect>\n", x, bar_top - std::max(1.5, height * 0.1),
		    std::max(canvas.x(end) - x, 1.0), std::max(1.5, height * 0.1), holding_colour,
		    xml_text(title).c_str());
		i = next;
	}

}

/* What a dot says of lines[i .. next - 1], printed within a pixel of each other. */
std::string lines_title(const ThreadStates &thread, const std::vector<const Event *> &lines,
    size_t i, size_t next, const Model &model)
{
	const size_t listed = 12;
	const std::vector<std::string> &windows = model.windows;
	const Run &run = model.run();
	std::string title;

	for (size_t k = i; k < next && k < i + listed; k++) {
		std::string text = lines[k]->text;
		if (!text.empty() && text.back() == '\n')
			text.pop_back();
		else
			text += " (no line feed)";
		const std::string &window = windows[(size_t)(lines[k] - run.events.data())];
		if (next - i > 1 && !window.empty())
			text += "; " + window;
		title += (k > i ? "\n" : "") + text;
	}
	if (next - i > listed)
		title += format("\n... and %zu more", next - i - listed);
	if (next - i > 1)
		return thread.name + format(": %zu lines from %.1f to %.1f µs:\n", next - i,
		    micro(lines[i]->time), micro(lines[next - 1]->time)) + title;
	title += format(" (%s, %.1f µs)", thread.name.c_str(), micro(lines[i]->time));
	if (!windows[(size_t)(lines[i] - run.events.data())].empty())
		title += "; " + windows[(size_t)(lines[i] - run.events.data())];
	return title;
}

/* A dot per line; lines printed within a pixel of each other (a loop
   of printf) share one, whose hover text lists the first few. */
void draw_lines(const Canvas &canvas, const ThreadStates &thread, const LaneBox &box,
    const Model &model)
{
	double radius = std::min(3.5, box.height * 0.22);
	const std::vector<const Event *> &lines = thread.lines;

	for (size_t i = 0; i < lines.size();) {
		double x = canvas.x(lines[i]->time);
		size_t next = i + 1;
		while (next < lines.size() && canvas.x(lines[next]->time) - x < smallest_piece)
			next++;
		print(canvas.out, "<circle cx=\"%.2f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\" "
		    "stroke=\"#ffffff\" stroke-width=\"0.5\"><title>%s</title></circle>\n", x,
		    box.middle, radius, line_colour,
		    xml_text(lines_title(thread, lines, i, next, model)).c_str());
		i = next;
	}
}

/* A cross per failed try, a red mark per fatal signal. */
void draw_marks(const Canvas &canvas, const Derived &derived, const ThreadStates &thread,
    const LaneBox &box)
{
	FILE *out = canvas.out;
	double top = box.top, height = box.height, middle = box.middle;
	double radius = std::min(3.5, height * 0.22);

	/* The marks come thread by thread. */
	auto by_thread = [](const Mark &a, const Mark &b) { return a.thread < b.thread; };
	Mark key{thread.thread, 0, EV_LOAD, 0};
	auto tries = std::equal_range(derived.failed_tries.begin(), derived.failed_tries.end(),
	    key, by_thread);
	/* Tries that failed within a pixel of each other (a loop that spins
	   on trylock) share one cross. */
	for (auto mark_at = tries.first; mark_at != tries.second;) {
		const Mark &mark = *mark_at;
		double x = canvas.x(mark.time);
		auto last = mark_at;
		size_t count = 0;
		for (auto next = mark_at; next != tries.second && next->kind == mark.kind &&
		    next->object == mark.object && canvas.x(next->time) - x < smallest_piece; ++next) {
			last = next;
			count++;
		}
		const char *what = mark.kind == EV_MUTEX_TRYLOCK ? "trylock of mutex" :
		    mark.kind == EV_SEM_TRYWAIT ? "trywait of semaphore" : "try of rwlock";
		std::string title = thread.name + format(": failed %s %llu at %.1f µs", what,
		    (unsigned long long)mark.object, micro(mark.time));
		if (count > 1)
			title = thread.name + format(": %zu failed tries (%s %llu) from %.1f to %.1f µs",
			    count, what, (unsigned long long)mark.object, micro(mark.time),
			    micro(last->time));
		print(out, "<path d=\"M%.2f %.1fl%.1f %.1fm0 %.1fl%.1f %.1f\" stroke=\"#000000\" "
		    "stroke-width=\"1.2\"><title>%s</title></path>\n",
		    x - radius, middle - radius, 2 * radius, 2 * radius, -2 * radius, -2 * radius,
		    2 * radius, xml_text(title).c_str());
		mark_at = last + 1;
	}
	for (const Mark &mark : derived.fatal_signals) {
		if (mark.thread != thread.thread)
			continue;
		double x = canvas.x(mark.time);
		print(out, "<g><title>%s: struck by %s at %.1f µs</title>"
		    "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\" "
		    "stroke-width=\"2\"/><path d=\"M%.2f %.1fl%.1f %.1fl%.1f 0z\" fill=\"%s\"/></g>\n",
		    xml_text(thread.name).c_str(), xml_text(signal_text((int)mark.object)).c_str(),
		    micro(mark.time), x, top, x, top + height, fatal_colour, x, top + height * 0.5,
		    -height * 0.4, -height * 0.5, height * 0.8, fatal_colour);
	}
}

void draw_lane(const Canvas &canvas, const ThreadStates &thread, double top, double height,
    bool shaded, const Model &model)
{
	LaneBox box(top, height);

	draw_name_and_life(canvas, model.states, thread, box, shaded);
	draw_bar(canvas, thread, box);
	draw_holds(canvas, model.states, thread, box);
	draw_lines(canvas, thread, box, model);
	draw_marks(canvas, model.states, thread, box);
}

/* The CPUs' colours, as the stripes under running show them, from baseline Y. */
double cpu_legend(FILE *out, const Derived &derived, double y)
{
	print(out, "<text x=\"12\" y=\"%.1f\" font-size=\"12\">under running, the CPU:</text>\n",
	    y);
	double x = 12 + text_width("under running, the CPU: ", 12, false);
	for (int cpu : derived.cpus) {
		std::string number = std::to_string(cpu);
		double width = 14 + text_width(number, 12, false) + 10;
		if (x + width > picture_width - 12) {
			x = 12;
			y += 18;
		}
		print(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"%s\"/>"
		    "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%s</text>\n", x, y - 9,
		    cpu_colour(cpu), x + 13, y, number.c_str());
		x += width;
	}
	if (derived.cpus.empty())
		print(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">not known</text>\n", x, y);
	return y + 14;
}

/* The legend, from baseline Y down, wrapped at the right edge; returns the y below it. */
double legend(FILE *out, const Derived &derived, double y, bool orders_on_hover)
{
	struct Key {
		std::string colour, text;
		char shape;	/* 'l' a line, 'h' a thick one, 'd' a dot, 'x' a
				   cross, 'a' an arrow, else a box */
	};
	/* Running and off CPU always; a wait only where the run had one. */
	bool used[ST_KIND_COUNT] = {true, true};
	for (const ThreadStates &thread : derived.threads)
		for (const State &state : thread.states)
			used[state.kind] = true;
	std::vector<Key> keys;
	for (int kind = 0; kind < ST_KIND_COUNT; kind++)
		if (used[kind])
			keys.push_back(Key{state_colours[kind], state_name((StateKind)kind), 'r'});
	keys.push_back(Key{holding_colour, "holding a lock", 'h'});
	keys.push_back(Key{life_colour, "created \xe2\x86\x92 joined", 'l'});
	keys.push_back(Key{line_colour, "printed a line (hover for its text)", 'd'});
	keys.push_back(Key{edge_colour, orders_on_hover ? "an order in every run (hover over a "
	    "lane to see its own)" : "an order in every run (hover)", 'a'});
	keys.push_back(Key{lock_edge_colour, "an order of this run's locks", 'a'});
	if (!derived.failed_tries.empty())
		keys.push_back(Key{"#000000", "failed try", 'x'});
	if (!derived.fatal_signals.empty())
		keys.push_back(Key{fatal_colour, "fatal signal", 'f'});

	double x = 12;
	for (const Key &key : keys) {
		double width = 19 + text_width(key.text, 12, false) + 14;
		if (x + width > picture_width - 12 && x > 12) {
			x = 12;
			y += 18;
		}
		switch (key.shape) {
		case 'l':
		case 'h':
			print(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
			    "stroke-width=\"%d\"/>\n", x, y - 4, x + 14, y - 4, key.colour.c_str(),
			    key.shape == 'h' ? 3 : 1);
			break;
		case 'a':
			print(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
			    "marker-end=\"url(#arrow-%s)\"/>\n", x, y - 4, x + 12, y - 4,
			    key.colour.c_str(), key.colour == edge_colour ? "fixed" : "lock");
			break;
		case 'd':
			print(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>\n",
			    x + 7, y - 4, key.colour.c_str());
			break;
		case 'x':
			print(out, "<path d=\"M%.1f %.1fl8 8m0 -8l-8 8\" stroke=\"#000000\" "
			    "stroke-width=\"1.2\"/>\n", x + 3, y - 8);
			break;
		default:
			print(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"12\" fill=\"%s\" "
			    "stroke=\"#999999\" stroke-width=\"0.5\"/>\n", x, y - 10, key.colour.c_str());
		}
		print(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"12\">%s</text>\n", x + 19, y,
		    xml_text(key.text).c_str());
		x += width;
	}

	return cpu_legend(out, derived, y + 20);
}

/* What the subtitle says of the run, in short sentences. */
std::string run_sentence(const Run &run, const Derived &derived)
{
	const Counts &counts = derived.counts;
	std::string text = counted(counts.threads, "thread", "threads") +
	    format(", at most %d alive at once", counts.most_alive);
	if (counts.alive_at_end > 0)
		text += format(", %d still alive at the end", counts.alive_at_end);
	text += format("; on a CPU %.1f µs, off a CPU %.1f µs (all threads added up)",
	    micro(counts.running), micro(counts.off_cpu));
	if (!derived.cpus.empty())
		text += (derived.cpus.size() == 1 ? "; ran on CPU " : "; ran on CPUs ") +
		    ranges(derived.cpus);
	if (counts.printing_workers > 0)
		text += format("; %d of %d workers printed a line before their creator's first "
		    "line after pthread_create", counts.printed_before_creator,
		    counts.printing_workers);
	if (counts.mutexes > 0)
		text += "; at most " + counted(counts.most_holders, "holder", "holders") +
		    " of a mutex at once";
	for (const Mark &mark : derived.fatal_signals)
		text += format("; %s struck by %s at %.1f µs",
		    derived.threads[(size_t)mark.thread].name.c_str(),
		    signal_text((int)mark.object).c_str(), micro(mark.time));
	if (run.cut_short)
		text += "; the run was cut short";
	if (run.dropped > 0)
		text += "; " + counted((long)run.dropped, "event", "events") +
		    " lost for want of room";
	return text;
}

/*
 * Past about a hundred lanes (cellteam's hundred workers and main), the
 * orders between threads would paint a wall: they are drawn on hover.
 */
const size_t most_lanes_with_orders = 110;

/* The header: the title in at most two lines, then the run in sentences. */
struct Header {
	std::string title, arguments;
	std::vector<std::string> subtitle;
	double height;
};

Header header_of(const Model &model)
{
	Header header;
	std::string whole = as_utf8("threadline: " + model.run().title);
	std::vector<std::string> title = wrap(whole, 16, picture_width - 24, true);

	header.title = title[0];
	if (title.size() > 1 && title[0].size() + 1 < whole.size())
		header.arguments = fitted(whole.substr(title[0].size() + 1), picture_width - 24, 11);
	header.subtitle = wrap(run_sentence(model.run(), model.states), 12, picture_width - 24);
	header.height = 24 + 20 + (header.arguments.empty() ? 0 : 14) +
	    16 * (double)header.subtitle.size() + 8;
	return header;
}

void write_header(FILE *out, const Header &header)
{
	double y = 24;

	print(out, "<text x=\"12\" y=\"%.1f\" font-size=\"16\" font-weight=\"bold\">%s"
	    "</text>\n", y, xml_text(header.title).c_str());
	y += 20;
	if (!header.arguments.empty()) {
		print(out, "<text x=\"12\" y=\"%.1f\" font-size=\"11\">%s</text>\n", y - 4,
		    xml_text(header.arguments).c_str());
		y += 14;
	}
	for (const std::string &line : header.subtitle) {
		print(out, "<text x=\"12\" y=\"%.1f\" font-size=\"12\" fill=\"#333333\">%s</text>\n",
		    y, xml_text(line).c_str());
		y += 16;
	}
}

/* The start of the document: its size, its title, the patterns and arrows it uses. */
void write_prologue(FILE *out, double height, const Run &run)
{
	print(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
	print(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
	    "viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n",
	    picture_width, height, picture_width, height);
	print(out, "<title>threadline: %s</title>\n", xml_text(run.title).c_str());
	print(out, "<defs><pattern id=\"unseen\" width=\"6\" height=\"6\" "
	    "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
	    "<rect width=\"6\" height=\"6\" fill=\"#ffffff\"/>"
	    "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#b0b0b0\" stroke-width=\"2\"/>"
	    "</pattern>"
	    "<marker id=\"arrow-fixed\" viewBox=\"0 0 6 6\" refX=\"6\" refY=\"3\" markerWidth=\"5\" "
	    "markerHeight=\"5\" orient=\"auto\"><path d=\"M0 0L6 3L0 6z\" fill=\"%s\"/></marker>"
	    "<marker id=\"arrow-lock\" viewBox=\"0 0 6 6\" refX=\"6\" refY=\"3\" markerWidth=\"5\" "
	    "markerHeight=\"5\" orient=\"auto\"><path d=\"M0 0L6 3L0 6z\" fill=\"%s\"/></marker>"
	    "</defs>\n", edge_colour, lock_edge_colour);
	print(out, "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
	    picture_width, height);
}

/* Where lane i is drawn: its top, and the top of the axis drawn before it (-1: none). */
struct LanePlace {
	double top, axis_top;
};

/* Lanes first to end - 1 of a picture, each at its place. */
struct LaneRange {
	Canvas canvas;
	const Model *model;
	const std::vector<const ThreadStates *> *lanes;
	const std::vector<LanePlace> *places;
	size_t first, end;
	double lane_height;
	bool on_hover;
	char *text;		/* what a range drawn apart wrote */
	size_t size;
};

void draw_range(const LaneRange &range)
{
	FILE *out = range.canvas.out;

	for (size_t i = range.first; i < range.end; i++) {
		const ThreadStates &lane = *(*range.lanes)[i];
		double top = (*range.places)[i].top, axis_top = (*range.places)[i].axis_top;
		if (axis_top >= 0) {
			print(out, "<rect x=\"0\" y=\"%.1f\" width=\"%.0f\" height=\"%.1f\" "
			    "fill=\"#ffffff\"/>\n", axis_top, picture_width, axis_band);
			axis(range.canvas, axis_top + axis_band - 4, axis_top, axis_top);
		}
		if (range.on_hover)
			print(out, "<g class=\"l%d\"><rect x=\"0\" y=\"%.1f\" width=\"%.0f\" "
			    "height=\"%.1f\" fill=\"#ffffff\" fill-opacity=\"0\"/>\n",
			    lane.thread, top, picture_width, range.lane_height);
		draw_lane(range.canvas, lane, top, range.lane_height, i % 2 == 1, *range.model);
		if (range.on_hover)
			print(out, "</g>\n");
	}
}

void *draw_range_apart(void *parameter)
{
	LaneRange &range = *static_cast<LaneRange *>(parameter);

	range.canvas.out = open_memstream(&range.text, &range.size);
	if (range.canvas.out != nullptr) {
		draw_range(range);
		fclose(range.canvas.out);
	}
	return nullptr;
}

/* How many threads draw the lanes: one per CPU there is, up to 8, for 128 lanes or more each. */
size_t drawers_for(size_t lanes)
{
	const size_t lanes_each = 128, most = 8;
	cpu_set_t cpus;
	size_t count = 1;

	if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
		count = (size_t)CPU_COUNT(&cpus);
	return std::max<size_t>(1, std::min({count, most, lanes / lanes_each}));
}

/*
 * The lanes from TOP down, an axis again every lanes_per_axis lanes; the
 * middle of each lane, by thread number (-1 for a thread not drawn).
 * On hover, each lane is a group that a style can find (class "lN").
 * Many lanes are drawn by several threads at once, each into a text of
 * its own, written out in the lanes' order: the same bytes.
 */
std::vector<double> draw_lanes(const Canvas &canvas, const Model &model,
    const std::vector<const ThreadStates *> &lanes, double top, double lane_height,
    bool on_hover)
{
	std::vector<double> middles(model.states.threads.size(), -1);
	std::vector<LanePlace> places(lanes.size());

	for (size_t i = 0; i < lanes.size(); i++) {
		places[i].axis_top = -1;
		if (i > 0 && i % lanes_per_axis == 0) {
			places[i].axis_top = top;
			top += axis_band;
		}
		places[i].top = top;
		middles[(size_t)lanes[i]->thread] = top + lane_height / 2;
		top += lane_height;
	}
	size_t drawers = drawers_for(lanes.size());
	std::vector<LaneRange> ranges(drawers,
	    LaneRange{canvas, &model, &lanes, &places, 0, 0, lane_height, on_hover, nullptr, 0});
	std::vector<pthread_t> threads(drawers);
	std::vector<bool> apart(drawers, false);
	for (size_t d = 0; d < drawers; d++) {
		ranges[d].first = lanes.size() * d / drawers;
		ranges[d].end = lanes.size() * (d + 1) / drawers;
		if (d > 0)
			apart[d] = pthread_create(&threads[d], nullptr, draw_range_apart, &ranges[d]) == 0;
	}
	draw_range(ranges[0]);
	for (size_t d = 1; d < drawers; d++) {
		if (!apart[d]) {
			draw_range(ranges[d]);
			continue;
		}
		pthread_join(threads[d], nullptr);
		if (ranges[d].text == nullptr)
			draw_range(ranges[d]);	/* it had no room: drawn here */
		else
			fwrite(ranges[d].text, 1, ranges[d].size, canvas.out);
		free(ranges[d].text);
	}
	return middles;
}

/*
 * The synchronization between threads, over the lanes, light enough
 * that the states stay readable under a hundred of them.  With more
 * lanes, each arrow shows only while the pointer is on a lane it joins:
 * a lane's group comes before the arrows, so a sibling rule finds them.
 */
void draw_orders(const Canvas &canvas, const Model &model, const std::vector<double> &middles,
    bool on_hover)
{
	FILE *out = canvas.out;
	const Run &run = model.run();
	std::vector<bool> joined(middles.size(), false);

	for (const OrderEdge &edge : model.orders.drawn.edges) {
		const Event &from = run.events[edge.from], &to = run.events[edge.to];
		if ((size_t)from.thread >= middles.size() || (size_t)to.thread >= middles.size() ||
		    middles[(size_t)from.thread] < 0 || middles[(size_t)to.thread] < 0)
			continue;
		std::string hover;
		if (on_hover) {
			hover = format(" class=\"o o%d o%d\"", from.thread, to.thread);
			joined[(size_t)from.thread] = joined[(size_t)to.thread] = true;
		}
		print(out, "<line%s x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"%s\" "
		    "stroke-width=\"0.7\" stroke-opacity=\"0.55\" marker-end=\"url(#arrow-%s)\">"
		    "<title>%s</title></line>\n", hover.c_str(),
		    canvas.x(from.time), middles[(size_t)from.thread], canvas.x(to.time),
		    middles[(size_t)to.thread], edge.fixed ? edge_colour : lock_edge_colour,
		    edge.fixed ? "fixed" : "lock", xml_text(edge.what).c_str());
	}
	if (!on_hover)
		return;
	print(out, "<style>.o{display:none}");
	for (size_t thread = 0; thread < joined.size(); thread++)
		if (joined[thread])
			print(out, ".l%zu:hover~.o%zu{display:inline}", thread, thread);
	print(out, "</style>\n");
}

} /* namespace */

void write_svg(FILE *out, const Model &model)
{
	const Derived &derived = model.states;
	std::vector<const ThreadStates *> lanes;
	for (const ThreadStates &thread : derived.threads)
		if (thread.present)
			lanes.push_back(&thread);
	const size_t count = lanes.size();
	const bool on_hover = count > most_lanes_with_orders;
	const double lane_height = count > 100 ? 10 : count > 30 ? 12 : count > 10 ? 18 : 26;
	Canvas canvas{out, derived.end_time, unit_for(derived.end_time), &derived};

	/* The header is laid out first, as it is as tall as its text; the
	   legend is written to a scratch buffer to know its height. */
	Header header = header_of(model);
	char *legend_text = nullptr;
	size_t legend_size = 0;
	FILE *scratch = open_memstream(&legend_text, &legend_size);
	double axis_top = scratch != nullptr ?
	    legend(scratch, derived, header.height + 10, on_hover) + 16 : header.height;
	if (scratch != nullptr)
		fclose(scratch);
	const double lanes_top = axis_top + 20;
	const size_t bands = count > 0 ? (count - 1) / lanes_per_axis : 0;
	const double lanes_bottom = lanes_top + lane_height * (double)count + 16 * (double)bands;

	write_prologue(out, lanes_bottom + 40, model.run());
	write_header(out, header);
	if (legend_text != nullptr)
		fwrite(legend_text, 1, legend_size, out);
	free(legend_text);
	print(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\" "
	    "fill=\"#333333\">time since start (%s)</text>\n", right, axis_top, canvas.unit.name);
	axis(canvas, lanes_top - 6, lanes_top - 4, lanes_bottom);
	std::vector<double> middles = draw_lanes(canvas, model, lanes, lanes_top, lane_height,
	    on_hover);
	draw_orders(canvas, model, middles, on_hover);
	axis(canvas, lanes_bottom + 16, lanes_bottom, lanes_bottom);
	print(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\" "
	    "fill=\"#333333\">%s</text>\n", right, lanes_bottom + 32, canvas.unit.name);
	print(out, "</svg>\n");
}
