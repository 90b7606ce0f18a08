// Fuzz target: what threadline reads that others wrote.  Bytes that
// begin as a transport does (its magic number) are a transport file, as
// the traced program's memory could leave it; any other bytes are a
// saved run given to --load.  Whatever is read is then made into the
// model and every view, as the command would: nothing may crash, hang
// or read out of bounds, and a refusal always says why.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reader/saved_run.h"
#include "reader/transport.h"
#include "views/views.h"

namespace {

bool read_as_transport(const uint8_t *data, size_t size, std::vector<Run> &runs,
    std::string &error)
{
	int fd = memfd_create("threadline_load_fuzz", MFD_CLOEXEC);
	if (fd < 0 || write(fd, data, size) != (ssize_t)size) {
		perror("threadline_load_fuzz: memfd");
		abort();
	}
	Run run;
	bool read = read_transport(fd, 0, run, error);
	close(fd);
	if (read)
		runs.push_back(std::move(run));
	return read;
}

/* Every view of the model, into memory. */
void show(std::vector<Run> runs)
{
	Model model = build_model(std::move(runs), true, 1000000);
	char *text = nullptr;
	size_t length = 0;
	FILE *out = open_memstream(&text, &length);
	write_summary(out, model);
	write_text(out, model);
	write_orders(out, model);
	write_svg(out, model);
	write_json(out, model);
	write_saved_runs(out, model.runs);
	fclose(out);
	free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<Run> runs;
	std::string error;
	bool read;

	if (size >= sizeof transport_magic && memcmp(data, &transport_magic, sizeof transport_magic) == 0)
		read = read_as_transport(data, size, runs, error);
	else
		read = read_saved_runs(std::string((const char *)data, size), runs, error);
	if (!read && error.empty()) {
		fprintf(stderr, "threadline_load_fuzz: refused without a reason\n");
		abort();
	}
	if (read && runs.empty()) {
		fprintf(stderr, "threadline_load_fuzz: read, and no run\n");
		abort();
	}
	if (read)
		show(std::move(runs));
	return 0;
}
