// Fuzz target: markboard's reading of one list into its map, the fast
// form (read_list_fast of numlists/listfast) against the rule itself
// (read_list of numlists/listread).  Any bytes at all: no access outside
// the map, only X or blank in it, and exactly the map, the count of
// values out of range and the "more left" flag that the rule gives.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "listfast.h"
#include "listread.h"

namespace {

// The input as a file of its own, in memory, opened to read.
FILE *list_of(const uint8_t *data, size_t size)
{
	int fd = memfd_create("list", 0);
	FILE *list;

	if (fd < 0 || write(fd, data, size) != (ssize_t)size || lseek(fd, 0, SEEK_SET) != 0)
		abort();
	list = fdopen(fd, "r");
	if (list == NULL)
		abort();
	return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static char marks[MAP_SLOTS], want[MAP_SLOTS];
	struct list_reading seen, rule;
	FILE *list;

	list = list_of(data, size);
	memset(marks, ' ', sizeof marks);
	read_list_fast(fileno(list), marks, &seen);
	fclose(list);

	list = list_of(data, size);
	memset(want, ' ', sizeof want);
	read_list(list, want, &rule);
	fclose(list);

	for (size_t v = 0; v < MAP_SLOTS; v++)
		if (marks[v] != want[v] || (marks[v] != 'X' && marks[v] != ' ')) {
			fprintf(stderr, "slot %zu: '%c', the rule says '%c'\n", v,
			    marks[v], want[v]);
			abort();
		}
	if (seen.error != 0 || seen.outside != rule.outside ||
	    seen.more_left != rule.more_left) {
		fprintf(stderr, "error %d, outside %ld (rule %ld), more left %d (rule %d)\n",
		    seen.error, seen.outside, rule.outside, seen.more_left,
		    rule.more_left);
		abort();
	}
	return 0;
}
