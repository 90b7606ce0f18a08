/*
 * runevents [-q|-n] PROGRAM [ARGUMENT...]: runs PROGRAM under the recorder as
 * threadline does and prints the Run read back, one event a line in
 * their order, on standard error:
 *
 *	thread N creator C ROLE
 *	ORDER THREAD KIND OBJECT OTHER RESULT CPU [TEXT]
 *	end cut-short|whole dropped N
 *
 * with a line's text escaped (\n, \\, \xHH).  With -q only the "end"
 * line and a count of events; with -n PROGRAM runs the same way but
 * without the recorder, for a fair comparison.  Ends like PROGRAM.  For the tests of the
 * recorder, and for timing the recorder alone (bench/run.sh).
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "runner.h"
#include "transport.h"

static void put_text(const std::string &text)
{
	for (unsigned char c : text) {
		if (c == '\\')
			fputs("\\\\", stderr);
		else if (c == '\n')
			fputs("\\n", stderr);
		else if (c < 0x20 || c >= 0x7f)
			fprintf(stderr, "\\x%02x", c);
		else
			fputc(c, stderr);
	}
}

int main(int argc, char **argv)
{
	bool quiet = argc > 1 && strcmp(argv[1], "-q") == 0;
	bool untraced = argc > 1 && strcmp(argv[1], "-n") == 0;
	char **program = argv + 1 + (quiet || untraced);
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	TracedRun traced;
	std::string error;
	Run run;

	if (*program == nullptr || length <= 0) {
		fprintf(stderr, "usage: runevents [-q] PROGRAM [ARGUMENT...]\n");
		return 125;
	}
	self[length] = '\0';
	std::string library = std::string(self, strrchr(self, '/')) + "/libthreadline.so";
	if (untraced)
		library = "";
	if (!run_traced(program, library, -1, traced, error)) {
		fprintf(stderr, "runevents: %s\n", error.c_str());
		return 125;
	}
	if (traced.exec_error != 0) {
		fprintf(stderr, "runevents: %s: %s\n", program[0], strerror(traced.exec_error));
		return 127;
	}
	if (untraced)
		end_like(traced.wait_status);
	if (!read_transport(traced.transport, traced.ended_at, run, error)) {
		fprintf(stderr, "runevents: %s\n", error.c_str());
		end_like(traced.wait_status);
	}
	if (!quiet) {
		for (const ThreadInfo &info : run.threads)
			fprintf(stderr, "thread %d creator %d %s\n", info.thread, info.creator,
			    info.role.c_str());
		for (const Event &event : run.events) {
			fprintf(stderr, "%llu %d %s %lld %lld %d %d",
			    (unsigned long long)event.order, event.thread,
			    event_name((EventKind)event.kind), (long long)event.object,
			    (long long)event.other, event.result, event.cpu);
			if (event.kind == EV_LINE) {
				fputc(' ', stderr);
				put_text(event.text);
			}
			fputc('\n', stderr);
		}
	} else {
		fprintf(stderr, "events %zu\n", run.events.size());
	}
	fprintf(stderr, "end %s dropped %llu\n", run.cut_short ? "cut-short" : "whole",
	    (unsigned long long)run.dropped);
	end_like(traced.wait_status);
}
