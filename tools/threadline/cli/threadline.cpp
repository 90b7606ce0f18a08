/*
 * threadline [OPTION...] PROGRAM [ARGUMENT...]
 *
 * Runs PROGRAM with libthreadline.so (found next to this binary)
 * preloaded, its standard input, output and error untouched, reads back
 * what its threads did (a Run, events.h), and shows it: the summary on
 * standard error, then the views asked for.  Ends with the program's
 * status, or dies of the signal that killed it.
 *
 * Its own failures before the program runs end with status 125, like
 * env(1); 126 and 127 when the program cannot be run or found.
 *
 * threadline --load FILE [OPTION...] shows the views of a run saved
 * with --save FILE, without running anything.
 */
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/model.h"
#include "cli/deadlock.h"
#include "cli/explore.h"
#include "cli/explore_memory.h"
#include "cli/outfile.h"
#include "cli/runner.h"
#include "reader/saved_run.h"
#include "reader/transport.h"
#include "views/views.h"

namespace {

const int own_failure = 125;
const int deadlock_status = 124;

const char usage_text[] =
    "usage: threadline [-o FILE] [--json FILE] [--text[=FILE]] [--orders] [--runs K]\n"
    "                  [--save FILE] PROGRAM [ARGUMENT...]\n"
    "       threadline --explore [--budget N] [--report FILE] [--no-spurious] [--orders]\n"
    "                  PROGRAM [ARGUMENT...]\n"
    "       threadline --replay SCHEDULE [VIEW...] PROGRAM [ARGUMENT...]\n"
    "       threadline --load FILE [-o FILE] [--json FILE] [--text[=FILE]] [--orders]\n"
    "                  [--save FILE]\n";

const char help_text[] =
    "Runs PROGRAM as it is (same input, output and status) and records what\n"
    "each of its threads did; then sums the run up on standard error and\n"
    "writes the views asked for.\n"
    "\n"
    "  -o FILE          the picture (SVG); PROGRAM.threadline.svg in the\n"
    "                   working folder when no other view is asked for\n"
    "  --json FILE      the run in the Chrome trace-event format (Perfetto,\n"
    "                   chrome://tracing)\n"
    "  --text           one line per event, in time order, on standard error\n"
    "  --text=FILE      the same into FILE (also --trace FILE)\n"
    "  --orders         which orders of the printed lines the synchronization\n"
    "                   forces, and which are left to the scheduler\n"
    "  --runs K         runs PROGRAM K times (its standard input given again\n"
    "                   each time) and shows the orders seen in all of them\n"
    "  --save FILE      the recorded runs, to be shown again with --load (JSON)\n"
    "  --load FILE      shows the views of runs saved with --save; runs nothing\n"
    "  --explore        runs PROGRAM in every schedule of its threads' calls\n"
    "                   that can change what it does, one thread at a time,\n"
    "                   and reports each output, deadlock and crash with the\n"
    "                   schedule that gives it\n"
    "  --budget N       explores N runs at most (then samples)\n"
    "  --report FILE    the exploration as JSON\n"
    "  --no-spurious    no condition wait wakes without a signal\n"
    "  --replay SCHEDULE  runs PROGRAM once in that schedule; every view\n"
    "                   shows that run\n"
    "  --help           this text\n"
    "\n"
    "A file is replaced only once it is complete; a device or a pipe is\n"
    "written as a stream.  The status is PROGRAM's own, or threadline dies of\n"
    "the signal that killed it; 124 when PROGRAM was in a deadlock, which\n"
    "threadline names and ends; 125 for threadline's own failures, 126 when\n"
    "PROGRAM cannot be run (statically linked, say), 127 when it is not found.\n";

[[noreturn]] void usage(void)
{
	fputs(usage_text, stderr);
	exit(own_failure);
}

[[noreturn]] void fail(const std::string &what, const std::string &why)
{
	fprintf(stderr, "threadline: %s: %s\n", what.c_str(), why.c_str());
	exit(own_failure);
}

std::string directory_of_self(void)
{
	char path[PATH_MAX];
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);

	if (length <= 0)
		return ".";
	path[length] = '\0';
	char *slash = strrchr(path, '/');
	if (slash == nullptr)
		return ".";
	*slash = '\0';
	return path;
}

/* The title of a run: the program's name and its arguments. */
std::string command_line(char **argv)
{
	std::string line = base_of(argv[0]);

	for (char **arg = argv + 1; *arg != nullptr; arg++)
		line += std::string(" ") + *arg;
	return line;
}

/* The most of standard input that --runs keeps for the runs after the first. */
const uint64_t input_bound = 64ull << 20;

/*
 * For --runs: standard input is streamed to the first run as it comes,
 * and a copy kept, in memory, that each later run reads from its start.
 * A regular file is given as it is to each run, from where it stood;
 * then "from" is that offset, else -1.
 */
InputFeed input_feed(off_t &from)
{
	InputFeed feed;
	struct stat status;

	if (isatty(STDIN_FILENO))
		fail("--runs", "standard input is a terminal, and each run needs the same input: "
		    "give it a file or a pipe (</dev/null for none)");
	from = -1;
	if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
	    (from = lseek(STDIN_FILENO, 0, SEEK_CUR)) >= 0)
		return feed;
	from = -1;
	feed.copy = memfd_create("threadline-input", MFD_CLOEXEC);
	if (feed.copy < 0)
		fail("standard input", std::string("a copy for the later runs: ") + strerror(errno));
	feed.bound = input_bound;
	return feed;
}

struct Options {
	std::string picture, json, text, save, load;
	bool text_to_stderr = false;
	bool orders = false;
	long runs = 1;
	bool explore = false;
	std::string replay;		/* the schedule to replay */
	ExploreOptions exploring;
};

[[noreturn]] void help(void)
{
	fputs(usage_text, stdout);
	fputs("\n", stdout);
	fputs(help_text, stdout);
	if (was_closed(STDOUT_FILENO))
		fail("standard output", strerror(EBADF));
	if (fflush(stdout) != 0 || ferror(stdout))
		fail("standard output", strerror(errno));
	exit(0);
}

[[noreturn]] void unknown_option(char **argv)
{
	/* A long option's optopt is its value here: its name is the word itself. */
	if (optopt != 0 && strchr("jtTrkhslepbRn", optopt) == nullptr)
		fprintf(stderr, "threadline: -%c: unknown option, or its FILE is missing\n", optopt);
	else
		fprintf(stderr, "threadline: %s: unknown option, or its FILE is missing\n",
		    argv[optind - 1]);
	usage();
}

Options parse(int argc, char **argv, int *first)
{
	static const struct option longs[] = {
		{"json", required_argument, nullptr, 'j'},
		{"text", optional_argument, nullptr, 't'},
		{"trace", required_argument, nullptr, 'T'},
		{"orders", no_argument, nullptr, 'r'},
		{"runs", required_argument, nullptr, 'k'},
		{"save", required_argument, nullptr, 's'},
		{"load", required_argument, nullptr, 'l'},
		{"explore", no_argument, nullptr, 'e'},
		{"replay", required_argument, nullptr, 'p'},
		{"budget", required_argument, nullptr, 'b'},
		{"report", required_argument, nullptr, 'R'},
		{"no-spurious", no_argument, nullptr, 'n'},
		{"help", no_argument, nullptr, 'h'},
		{nullptr, 0, nullptr, 0},
	};
	Options options;
	char *end;
	int c;

	opterr = 0;
	while ((c = getopt_long(argc, argv, "+o:", longs, nullptr)) != -1) {
		if (optarg != nullptr && *optarg == '\0' && c != '?') {
			/* "-o ''" or "--text=": name the option as it was written */
			const char *option = argv[optind - 1] == optarg && optind >= 2 ?
			    argv[optind - 2] : argv[optind - 1];
			fprintf(stderr, "threadline: %s: its FILE is empty\n", option);
			usage();
		}
		switch (c) {
		case 'o':
			options.picture = optarg;
			break;
		case 'j':
			options.json = optarg;
			break;
		case 't':
			if (optarg != nullptr)
				options.text = optarg;
			else
				options.text_to_stderr = true;
			break;
		case 'T':
			options.text = optarg;
			break;
		case 'r':
			options.orders = true;
			break;
		case 's':
			options.save = optarg;
			break;
		case 'l':
			options.load = optarg;
			break;
		case 'k':
			options.runs = strtol(optarg, &end, 10);
			if (*end != '\0' || options.runs < 1 || options.runs > 100000) {
				fprintf(stderr, "threadline: --runs %s: not a count of runs\n", optarg);
				usage();
			}
			break;
		case 'e': case 'p': case 'b': case 'R': case 'n':
			if (!parse_explore_option(c, optarg, options.explore, options.replay, options.exploring))
				usage();
			break;
		case 'h':
			help();
		default:
			unknown_option(argv);
		}
	}
	if (!options.load.empty() && (optind < argc || options.runs > 1)) {
		fprintf(stderr, "threadline: --load: %s\n", optind < argc ?
		    "shows a saved run, and runs no PROGRAM" : "--runs needs a PROGRAM to run");
		usage();
	}
	if (optind == argc && options.load.empty())
		usage();
	*first = optind;
	return options;
}

/* One output of the run: where it goes and how it is written. */
struct Output {
	const char *kind;
	OutFile file;
	void (*write)(FILE *, const Model &);
};

void open_output(std::vector<Output> &outputs, const char *kind, const std::string &target,
    void (*write)(FILE *, const Model &))
{
	std::string error;

	outputs.push_back(Output{kind, OutFile(), write});
	if (!out_open(outputs.back().file, target, error)) {
		for (Output &output : outputs)
			out_discard(output.file);
		fail(target, error);
	}
}

void discard_all(std::vector<Output> &outputs)
{
	for (Output &output : outputs)
		out_discard(output.file);
}

/* What the wait status says of the end, for a run that was cut short. */
void say_how_it_ended(const Run &run, const char *program, bool deadlocked)
{
	if (deadlocked) {
		fprintf(stderr, "threadline: %s was ended by threadline in a deadlock: the run was cut short\n",
		    program);
	} else if (WIFSIGNALED(run.wait_status)) {
		int signal_number = WTERMSIG(run.wait_status);
		fprintf(stderr, "threadline: %s was killed by signal %d (%s): the run was cut short\n",
		    program, signal_number, strsignal(signal_number));
	} else if (run.cut_short) {
		fprintf(stderr, "threadline: %s ended without its exit processing: the run was cut short\n",
		    program);
	}
	if (run.dropped > 0)
		fprintf(stderr, "threadline: %llu events were lost for want of room\n",
		    (unsigned long long)run.dropped);
}

/* A saved run, read whole; threadline's own failure if it is none. */
std::vector<Run> load_runs(const std::string &path)
{
	FILE *in = fopen(path.c_str(), "rb");
	std::string text;
	char buffer[65536];
	size_t got;

	if (in == nullptr)
		fail(path, strerror(errno));
	while ((got = fread(buffer, 1, sizeof buffer, in)) > 0)
		text.append(buffer, got);
	if (ferror(in))
		fail(path, strerror(errno));
	fclose(in);
	std::vector<Run> runs;
	std::string error;
	if (!read_saved_runs(text, runs, error))
		fail(path, error);
	return runs;
}

/*
 * The views' files, opened before the run so that an output that
 * cannot be written costs no run; the picture by default, named after
 * the program, when no other view is asked for.
 */
std::vector<Output> open_outputs(Options &options, const std::string &program)
{
	std::vector<Output> outputs;
	bool other_views = !options.json.empty() || !options.text.empty() ||
	    options.text_to_stderr || options.orders || options.runs > 1 || !options.save.empty();
	if (options.picture.empty() && !other_views)
		options.picture = base_of(program) + ".threadline.svg";
	outputs.reserve(4);
	if (!options.picture.empty())
		open_output(outputs, "picture", options.picture, write_svg);
	if (!options.json.empty())
		open_output(outputs, "trace events", options.json, write_json);
	if (!options.text.empty())
		open_output(outputs, "events", options.text, write_text);
	if (!options.save.empty())
		open_output(outputs, "saved run", options.save,
		    [](FILE *out, const Model &model) { write_saved_runs(out, model.runs); });
	return outputs;
}

/*
 * The Run the recorder left of a traced run; ends threadline, the
 * outputs dropped, if the program could not be run or left no events
 * (never with status 0 then).
 */
Run read_back(char **program, TracedRun &traced, std::vector<Output> &outputs)
{
	std::string error;
	Run run;

	if (traced.exec_error != 0) {
		discard_all(outputs);
		fprintf(stderr, "threadline: %s: %s\n", program[0], strerror(traced.exec_error));
		exit(traced.exec_error == ENOENT ? 127 : 126);
	}
	bool readable = read_transport(traced.transport, traced.ended_at, run, error);
	close(traced.transport);
	if (!readable) {
		discard_all(outputs);
		fprintf(stderr, "threadline: %s left no events: %s\n", program[0], error.c_str());
		if (WIFEXITED(traced.wait_status) && WEXITSTATUS(traced.wait_status) == 0)
			exit(own_failure);
		end_like(traced.wait_status);
	}
	run.title = command_line(program);
	run.wait_status = traced.wait_status;
	run.cut_short = run.cut_short || WIFSIGNALED(traced.wait_status);
	return run;
}

/* The program's runs, recorded, and how they ended. */
struct Recorded {
	std::vector<Run> runs;
	int final_status = 0;	/* the first run's, or that of the first that failed */
	bool deadlocked = false;	/* the last run was ended in a deadlock */
};

/*
 * Runs the program "count" times, fewer if a signal or a deadlock ends
 * a run, each watched for a deadlock and read back; ends threadline,
 * the outputs dropped, where a run cannot be made.
 */
Recorded record_runs(char **program, const std::string &library, long count,
    std::vector<Output> &outputs, const std::string &replay)
{
	Recorded recorded;
	DeadlockWatch deadlock;
	deadlock.program = program[0];
	InputFeed feed;
	off_t input_file_at = -1;
	if (count > 1)
		feed = input_feed(input_file_at);
	bool streamed = count > 1 && input_file_at < 0;
	for (long k = 0; k < count; k++) {
		TracedRun traced;
		std::string error;
		deadlock.events_seen = (size_t)-1;	/* each run is looked at afresh */
		if (k > 0 && streamed && lseek(feed.copy, 0, SEEK_SET) != 0) {
			discard_all(outputs);
			fail("standard input", std::string("the copy for the later runs: ") + strerror(errno));
		}
		if (k > 0 && input_file_at >= 0 && lseek(STDIN_FILENO, input_file_at, SEEK_SET) < 0) {
			discard_all(outputs);
			fail("standard input", strerror(errno));
		}
		bool ran = replay.empty() ?
		    run_traced(program, library, k > 0 && streamed ? feed.copy : -1,
		    k == 0 && streamed ? &feed : nullptr, watch_for_deadlock, &deadlock, traced, error) :
		    replay_traced(replay, program, library, k > 0 && streamed ? feed.copy : -1, traced,
		    error);
		if (!ran) {
			discard_all(outputs);
			fail(program[0], error);
		}
		if (k == 0 && streamed && (feed.too_long || !feed.error.empty())) {
			discard_all(outputs);
			if (feed.too_long)
				fail("standard input", "longer than 64 MiB, the most that --runs keeps "
				    "for the runs after the first");
			fail("--runs", feed.error);
		}
		recorded.runs.push_back(read_back(program, traced, outputs));
		if (recorded.final_status == 0 || k == 0)
			recorded.final_status = traced.wait_status;
		recorded.deadlocked = deadlock.found;
		if (stop_requested() != 0 || deadlock.found)
			break;
	}
	return recorded;
}

/*
 * The summary, then every view asked for, of one model; false if a view
 * could not be written or the orders cannot be trusted (the views said
 * why).
 */
bool show(const Model &model, const Options &options, const std::string &program,
    std::vector<Output> &outputs, bool deadlocked, const std::vector<std::string> &needed = {})
{
	write_summary(stderr, model, base_of(program), needed);
	say_how_it_ended(model.run(), program.c_str(), deadlocked && model.runs.size() == 1);
	if (options.text_to_stderr)
		write_text(stderr, model);
	bool sound = true;
	if (model.has_orders && (options.orders || model.runs.size() > 1 || options.runs > 1))
		sound = write_orders(stderr, model);
	for (Output &output : outputs) {
		std::string error;
		bool begun = out_begin(output.file, error);
		if (begun)
			output.write(output.file.file, model);
		if (!begun || !out_commit(output.file, error)) {
			fprintf(stderr, "threadline: %s: %s\n", output.file.target.c_str(), error.c_str());
			sound = false;
		} else {
			fprintf(stderr, "threadline: %s written to %s\n", output.kind,
			    output.file.target.c_str());
		}
	}
	return sound;
}

/* Whether the views read the orders, which cost the most to find. */
bool orders_needed(const Options &options, size_t runs)
{
	return options.orders || options.runs > 1 || runs > 1 || !options.picture.empty() ||
	    !options.json.empty();
}

/* --load: the views of a saved run; nothing is run. */
[[noreturn]] void show_saved(Options &options)
{
	std::vector<Run> runs = load_runs(options.load);
	std::string program = runs.front().title.substr(0, runs.front().title.find(' '));
	if (base_of(program).empty())
		program = "run";
	std::vector<Output> outputs = open_outputs(options, program);
	clean_up_on_signals();
	bool with_orders = orders_needed(options, runs.size());
	Model model = build_model(std::move(runs), with_orders);
	exit(show(model, options, program, outputs, false) ? 0 : own_failure);
}

} /* namespace */

int main(int argc, char **argv)
{
	int first;

	hold_standard_descriptors();
	Options options = parse(argc, argv, &first);
	if (!options.load.empty())
		show_saved(options);
	char **program = argv + first;
	std::string library = directory_of_self() + "/libthreadline.so";

	if (access(library.c_str(), R_OK) != 0)
		fail(library, strerror(errno));
	std::string refusal = why_not_traceable(program[0]);
	if (!refusal.empty()) {
		fprintf(stderr, "threadline: %s: %s\n", program[0], refusal.c_str());
		exit(126);
	}
	if ((options.explore || !options.replay.empty()) && !choose_granularity(program[0], library))
		exit(126);
	if (options.explore) {
		if (!options.picture.empty() || !options.json.empty() || !options.text.empty() ||
		    options.text_to_stderr || options.runs > 1 || !options.replay.empty() ||
		    !options.save.empty()) {
			fputs("threadline: --explore: the views and --runs describe runs one by one: "
			    "replay one of its schedules with --replay SCHEDULE for them\n", stderr);
			usage();
		}
		options.exploring.orders = options.orders;
		exit(explore_main(program, library, options.exploring));
	}
	std::vector<Output> outputs = open_outputs(options, program[0]);
	Recorded recorded = record_runs(program, library, options.runs, outputs, options.replay);

	/* From here on a signal to threadline leaves no new file behind. */
	clean_up_on_signals();
	int last_status = recorded.runs.back().wait_status;
	size_t runs_done = recorded.runs.size();
	bool with_orders = orders_needed(options, runs_done);
	Model model = build_model(std::move(recorded.runs), with_orders);
	bool sound = show(model, options, program[0], outputs, recorded.deadlocked,
	    libraries_needed(program[0]));
	/* A deadlock ended the program, as timeout(1) would have. */
	if (recorded.deadlocked || replay_deadlocked())
		exit(deadlock_status);
	/*
	 * Runs left out for a signal end threadline by it, unless the last
	 * run died of it: it may have come between two runs, or as a run
	 * ended by itself.
	 */
	if ((long)runs_done < options.runs && stop_requested() != 0 && !WIFSIGNALED(last_status))
		end_like(stop_requested());	/* a wait status of that signal */
	int final_status = recorded.final_status;
	if (!sound && WIFEXITED(final_status) && WEXITSTATUS(final_status) == 0)
		exit(own_failure);
	end_like(final_status);
}
