#ifndef THREADLINE_TRANSPORT_H
#define THREADLINE_TRANSPORT_H

#include <string>

#include "reader/run.h"

/*
 * Reads everything published in the transport "fd" into run: its
 * threads, its events in order, what was dropped, and when it was last
 * seen (the latest event, or ended_at, CLOCK_MONOTONIC ns, if later).
 * cut_short is set when the process did not end through exit or exec.
 * False, with the reason in error, when the recorder never began.
 */
bool read_transport(int fd, uint64_t ended_at, Run &run, std::string &error);

#endif
