#ifndef REQUESTS_H
#define REQUESTS_H

/* Steps written by hand for the tests of the search and of memory. */
#include <cstdint>

#include "model/explore.h"

inline Request call(ChoiceKind kind, uint64_t object = 0, uint64_t other = 0, uint64_t value = 0)
{
	Request request{};
	request.kind = kind;
	request.object = object;
	request.other = other;
	request.value = value;
	return request;
}

#endif
