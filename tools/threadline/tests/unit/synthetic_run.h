#ifndef SYNTHETIC_RUN_H
#define SYNTHETIC_RUN_H

/* Runs written by hand for the tests: events added in order of "order". */
#include <string>

#include "reader/run.h"

struct SyntheticRun {
	Run run;

	SyntheticRun(int workers = 0)
	{
		run.title = "demo";
		run.threads.push_back(ThreadInfo{0, -1, "main", ""});
		for (int worker = 1; worker <= workers; worker++)
			run.threads.push_back(ThreadInfo{worker, 0, "worker", ""});
	}

	/* Adds an event; its order is the next one.  Times in ns. */
	SyntheticRun &add(int thread, EventKind kind, uint64_t time, uint64_t cpu_time,
	    uint64_t object = 0, uint64_t other = 0, int result = 0, int cpu = 0)
	{
		Event event{};
		event.time = time;
		event.cpu_time = cpu_time;
		event.order = run.events.size() + 1;
		event.object = object;
		event.other = other;
		event.thread = thread;
		event.result = result;
		event.cpu = (int16_t)cpu;
		event.kind = kind;
		run.events.push_back(event);
		if (time > run.end_time)
			run.end_time = time;
		return *this;
	}

	SyntheticRun &line(int thread, uint64_t time, uint64_t cpu_time, const std::string &text)
	{
		add(thread, EV_LINE, time, cpu_time);
		run.events.back().text = text;
		run.events.back().text_length = (uint32_t)text.size();
		return *this;
	}
};

#endif
