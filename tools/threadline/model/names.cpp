/*
 * Turns thread numbers into display names: thread 0 is "main", and an empty routine adds no
 * parentheses.
 */
#include "model/names.h"

std::string thread_name(int32_t thread, bool in_column)
{
	if (thread == 0)
		return "main";
	return (in_column ? "" : "thread ") + std::to_string(thread);
}

std::string lane_name(int32_t thread, const std::string &routine)
{
	if (routine.empty())
		return thread_name(thread);
	return thread_name(thread) + " (" + routine + ")";
}
