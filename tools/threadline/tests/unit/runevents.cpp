/*
 * runevents [-q|-r|-n|-s] [-c BYTES] [-o FILE] PROGRAM [ARGUMENT...]: runs PROGRAM under
 * the recorder as threadline does and prints the Run read back, one
 * event a line in their order, on standard error or into FILE:
 *
 *	thread N creator C ROLE
 *	ORDER THREAD KIND OBJECT OTHER RESULT CPU [TEXT]
 *	child-output N		(only if a child wrote to standard output)
 *	end cut-short|whole dropped N
 *
 * with a line's text escaped (\n, \\, \xHH).  With -q only the "end"
 * line and a count of events; with -r nothing is read back, and with -n
 * PROGRAM runs the same way but without the recorder: the two time the
 * recorder alone, side by side; -s adds the samples of the threads'
 * clocks after the events ("sample ORDER THREAD time NS cpu-time NS
 * ready NS"); -c BYTES gives the record so much room.  Ends like PROGRAM.  For the tests of the
 * recorder, and for timing the recorder alone (bench/run.sh).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cli/runner.h"
#include "reader/transport.h"

static FILE *out = stderr;

static void put_text(const std::string &text)
{
	for (unsigned char c : text) {
		if (c == '\\')
			fputs("\\\\", out);
		else if (c == '\n')
			fputs("\\n", out);
		else if (c <= 0x20 || c >= 0x7f)
			fprintf(out, "\\x%02x", c);
		else
			fputc(c, out);
	}
}

int main(int, char **argv)
{
	bool quiet = false, untraced = false, unread = false, samples = false;
	uint64_t capacity = transport_capacity;
	char **program = argv + 1;
	char self[4096];
	ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	TracedRun traced;
	std::string error;
	Run run;

	for (; *program != nullptr && (*program)[0] == '-'; program++) {
		if (strcmp(*program, "-q") == 0)
			quiet = true;
		else if (strcmp(*program, "-n") == 0)
			untraced = true;
		else if (strcmp(*program, "-r") == 0)
			unread = true;
		else if (strcmp(*program, "-s") == 0)
			samples = true;
		else if (strcmp(*program, "-c") == 0 && program[1] != nullptr)
			capacity = strtoull(*++program, nullptr, 10);
		else if (strcmp(*program, "-o") == 0 && program[1] != nullptr)
			out = fopen(*++program, "we");
		else
			break;
	}
	if (*program == nullptr || (*program)[0] == '-' || length <= 0 || out == nullptr) {
		fprintf(stderr, "usage: runevents [-q|-r|-n|-s] [-c BYTES] [-o FILE] PROGRAM [ARGUMENT...]\n");
		return 125;
	}
	self[length] = '\0';
	std::string library = std::string(self, strrchr(self, '/')) + "/libthreadline.so";
	if (untraced)
		library = "";
	if (!run_traced(program, library, -1, nullptr, nullptr, nullptr, traced, error, capacity)) {
		fprintf(stderr, "runevents: %s\n", error.c_str());
		return 125;
	}
	if (traced.exec_error != 0) {
		fprintf(stderr, "runevents: %s: %s\n", program[0], strerror(traced.exec_error));
		return 127;
	}
	if (untraced || unread)
		end_like(traced.wait_status);
	if (!read_transport(traced.transport, traced.ended_at, run, error)) {
		fprintf(stderr, "runevents: %s\n", error.c_str());
		end_like(traced.wait_status);
	}
	if (!quiet) {
		for (const ThreadInfo &info : run.threads)
			fprintf(out, "thread %d creator %d %s\n", info.thread, info.creator,
			    info.role.c_str());
		for (const Event &event : run.events) {
			fprintf(out, "%llu %d %s %lld %lld %d %d",
			    (unsigned long long)event.order, event.thread,
			    event_name((EventKind)event.kind), (long long)event.object,
			    (long long)event.other, event.result, event.cpu);
			if (event.kind == EV_LINE) {
				fputc(' ', out);
				put_text(event.text);
			}
			fputc('\n', out);
		}
	} else {
		fprintf(out, "events %zu\n", run.events.size());
	}
	if (samples)
		for (const Event &sample : run.samples)
			fprintf(out, "sample %llu %d time %llu cpu-time %llu ready %llu\n",
			    (unsigned long long)sample.order, sample.thread,
			    (unsigned long long)sample.time, (unsigned long long)sample.cpu_time,
			    (unsigned long long)sample.object);
	if (run.child_output > 0)
		fprintf(out, "child-output %llu\n", (unsigned long long)run.child_output);
	fprintf(out, "end %s dropped %llu\n", run.cut_short ? "cut-short" : "whole",
	    (unsigned long long)run.dropped);
	if (fclose(out) != 0) {
		perror("runevents");
		return 125;
	}
	end_like(traced.wait_status);
}
