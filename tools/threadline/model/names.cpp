#include "model/names.h"

std::string thread_name(int32_t thread, bool in_column)
{
	if (thread == 0)
		return "main";
	return (in_column ? "" : "thread ") + std::to_string(thread);
}
