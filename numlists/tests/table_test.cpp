/*
 * write_table: the same bytes as one formatted call per cell, and a
 * failed write said.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "listread.h"
#include "table.h"

namespace {

/* The table the plain way: one formatted call for every cell. */
std::string plain_table(const std::vector<std::string> &maps)
{
	char cell[16];
	std::string table;

	for (int v = 0; v < MAP_SLOTS; v++) {
		snprintf(cell, sizeof cell, "%5d:  ", v);
		table += cell;
		for (const std::string &map : maps) {
			snprintf(cell, sizeof cell, "%c    ", map[v]);
			table += cell;
		}
		table += "\n";
	}
	return table;
}

std::string fast_table(std::vector<std::string> &maps)
{
	std::vector<char *> pointers;
	std::vector<char> block(table_block_size(maps.size()));
	char *bytes = NULL;
	size_t size = 0;
	FILE *table = open_memstream(&bytes, &size);

	for (std::string &map : maps)
		pointers.push_back(&map[0]);
	EXPECT_EQ(write_table(table, pointers.data(), maps.size(), block.data()), 0);
	fclose(table);
	std::string text(bytes, size);
	free(bytes);
	return text;
}

TEST(WriteTable, SameBytesAsOneFormattedCallPerCell)
{
	std::mt19937 random(6);
	/* Blocks of many lines, and (850) of one tile of 64 lines each. */
	for (int files : {2, 3, 37, 64, 850}) {
		std::vector<std::string> maps;
		for (int j = 0; j < files; j++) {
			std::string map(MAP_SLOTS, ' ');
			switch (j % 4) {
			case 0:		/* every value */
				map.assign(MAP_SLOTS, 'X');
				break;
			case 1:		/* none */
				break;
			default:	/* some, at random */
				for (char &mark : map)
					if (random() % 3 == 0)
						mark = 'X';
			}
			maps.push_back(map);
		}
		ASSERT_EQ(fast_table(maps), plain_table(maps)) << files << " maps";
	}
}

TEST(WriteTable, ReportsAFailedWrite)
{
	std::vector<std::string> maps(2, std::string(MAP_SLOTS, 'X'));
	std::vector<char> block(table_block_size(2));
	char *pointers[2] = { &maps[0][0], &maps[1][0] };
	FILE *full = fopen("/dev/full", "w");

	ASSERT_NE(full, nullptr);
	EXPECT_EQ(write_table(full, pointers, 2, block.data()), ENOSPC);
	fclose(full);
}

} // namespace
