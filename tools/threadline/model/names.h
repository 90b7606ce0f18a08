#ifndef NAMES_H
#define NAMES_H

/* How threadline names a thread, in every view and every sentence. */
#include <cstdint>
#include <string>

/* "main", "thread 3"; in a column of threads (in_column) "main", "3". */
std::string thread_name(int32_t thread, bool in_column = false);

/* A lane's name: "thread 3 (sort)" after its start routine, if known. */
std::string lane_name(int32_t thread, const std::string &routine);

#endif
