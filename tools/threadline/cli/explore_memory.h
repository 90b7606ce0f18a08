#ifndef THREADLINE_CLI_EXPLORE_MEMORY_H
#define THREADLINE_CLI_EXPLORE_MEMORY_H

/*
 * threadline --explore at the granularity of memory accesses, for a
 * program built with -fsanitize=thread: threadline's own runtime in
 * place of ThreadSanitizer's, the threads that spin, and the races
 * named in the report.
 */
#include <stdio.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/explore.h"

/*
 * Reads the program's file and decides: memory accesses are choice
 * points for a build whose ThreadSanitizer runtime is a shared library,
 * calls only for a plain build.  A build with the runtime linked in is
 * refused: false, with the reason said on standard error.
 */
bool choose_granularity(const char *program, const std::string &library);

/* "memory" or "calls". */
const char *granularity_name(void);

/* An address or a code place as "0x...". */
std::string hex(uint64_t value);

/* In the program's process, before exec: threadline's runtime first in its library path. */
void use_memory_runtime(void);

/*
 * The exploration (again) from the start, with the places whose memory
 * accesses are choice points as they are now (recorder/memory.cpp);
 * then, after each run, whether a run added to them: the runs so far
 * are to be forgotten.
 */
void begin_memory_round(ScheduleShared *shared);
bool memory_places_grew(ScheduleShared *shared, long runs_so_far);
/* The same without counting: a run now going on found more. */
bool memory_places_changed(ScheduleShared *shared);

/* For a replay: the places that the schedule carries. */
void load_memory_places(ScheduleShared *shared);

/* What the text report says of the granularity, before the outputs. */
void write_granularity_note(FILE *out);

/*
 * When no thread can go on but some that spin on a read, these read
 * again (a loop that only looked like a spin goes on); false if they
 * have done so too often in this run: they spin for ever.  step: the
 * steps of the run so far.
 */
bool let_spinners_go(Objects &objects, const std::map<int, Request> &waiting,
    std::set<int> &able, std::set<int> &able_for_real, int &times, size_t step);

/* Why the exploration may have left out orders because of spins; empty if it did not. */
std::vector<std::string> spin_reasons(void);

/* Each run's end; the races of a whole one (not cut short as known already). */
void collect_races(const std::vector<std::pair<int, Request>> &steps, const std::string &out,
    int status, const std::string &schedule, bool whole);
void forget_races(void);

/* Names the races' lines and memory from the debugging information of process pid. */
void name_races(pid_t pid);

void write_races(FILE *out);
nlohmann::json races_json(void);

#endif
