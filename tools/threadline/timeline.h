#ifndef TIMELINE_H
#define TIMELINE_H

/*
 * The timeline of one traced run, read back from the trace file that
 * libthreadline.so writes at exit, its summary, and its picture.
 * Times are nanoseconds since the library was loaded.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Interval {
	uint64_t begin = 0;
	uint64_t end = 0;
};

struct PrintedLine {
	uint64_t time = 0;
	uint64_t sequence = 0;	/* order in which the lines reached stdout */
	std::string text;	/* raw bytes, line feed included if there was one */
};

struct LockSpan {
	int mutex = 0;		/* 1, 2, ... in order of first use */
	uint64_t requested = 0;
	uint64_t acquired = 0;
	uint64_t released = 0;
	bool released_seen = false;
};

struct Lane {
	long id = 0;		/* 0 is the main thread, ordinal + 1 a worker */
	long creator = -1;
	std::string role;	/* "main", "worker" or "other" */
	bool created = false, started = false, ended = false, joined = false;
	bool ended_by_exit = false;	/* pthread_exit rather than a return */
	uint64_t created_at = 0;	/* the creator entered pthread_create */
	uint64_t started_at = 0, ended_at = 0;
	uint64_t join_begin = 0, joined_at = 0;
	std::vector<Interval> creating;	/* this thread's pthread_create calls */
	std::vector<Interval> joining;	/* this thread's pthread_join calls */
	std::vector<PrintedLine> lines;
	std::vector<LockSpan> locks;	/* the program's own mutexes only */
};

struct Timeline {
	std::vector<Lane> lanes;	/* by id, main first */
	uint64_t end_time = 0;
	int mutexes = 0;
	long dropped = 0;
	int failed_creations = 0;
};

struct Summary {
	int threads = 0;
	int workers = 0;
	int most_alive = 0;
	uint64_t creating = 0, working = 0, joining = 0;
	int creation_lines = 0;		/* lines like "thread 3 created" */
	int printed_before_creation = 0;
	int mutexes = 0, acquisitions = 0, most_holders = 0;
	uint64_t waiting = 0, holding = 0;
};

/* Reads a trace; false with a reason in error if it is not one. */
bool read_timeline(FILE *trace, Timeline &timeline, std::string &error);

Summary summarize(const Timeline &timeline);

/* The summary as lines "threadline: ..." */
void write_summary(FILE *out, const Summary &summary);

void write_svg(FILE *out, const Timeline &timeline, const Summary &summary,
    const std::string &title);

/*
 * Program text made fit for XML: &, <, >, " and ' escaped; bytes that
 * are not valid UTF-8 taken as Latin-1 (the programs print "°" as the
 * single byte 0xB0); control bytes shown as their Unicode pictures.
 */
std::string xml_text(const std::string &bytes);

/* Undoes the trace's escapes (\\, \n, \t, \xHH). */
std::string unescape(const std::string &escaped);

#endif
