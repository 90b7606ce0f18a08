// Without libFuzzer: run a fuzz target once on each file named, so that
// the seed corpus is a regression test of every build.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[])
{
	for (int i = 1; i < argc; i++) {
		FILE *input = fopen(argv[i], "rb");
		std::vector<uint8_t> bytes;
		int c;

		if (input == NULL) {
			perror(argv[i]);
			return 1;
		}
		while ((c = getc(input)) != EOF)
			bytes.push_back((uint8_t)c);
		fclose(input);
		LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
	}
	printf("%d inputs replayed\n", argc - 1);
	return 0;
}
