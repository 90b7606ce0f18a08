/*
 * write_table: the same bytes as one formatted call per cell, and a
 * failed write said; open_table and empty_table: nothing lost before
 * the emptying, no old table left behind.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::vector<char *> map_pointers(std::vector<std::string> &maps)
{
	std::vector<char *> pointers;

	for (std::string &map : maps)
		pointers.push_back(&map[0]);
	return pointers;
}

/* The table as write_table writes it into a stream that is no file. */
std::string streamed_table(std::vector<std::string> &maps)
{
	std::vector<char *> pointers = map_pointers(maps);
	std::vector<char> block(table_block_size(maps.size()));
	char *bytes = NULL;
	size_t size = 0;
	FILE *table = open_memstream(&bytes, &size);

	EXPECT_EQ(write_table(table, pointers.data(), maps.size(), block.data()), 0);
	fclose(table);
	std::string text(bytes, size);
	free(bytes);
	return text;
}

/* What is in a file once write_table has written into it, and its result. */
std::string filed_table(std::vector<std::string> &maps, int *result)
{
	std::vector<char *> pointers = map_pointers(maps);
	std::vector<char> block(table_block_size(maps.size()));
	FILE *table = tmpfile();
	std::string text;
	char bytes[65536];
	size_t got;

	*result = write_table(table, pointers.data(), maps.size(), block.data());
	rewind(table);
	while ((got = fread(bytes, 1, sizeof bytes, table)) > 0)
		text.append(bytes, got);
	fclose(table);
	return text;
}

std::vector<std::string> some_maps(int files, std::mt19937 &random)
{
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
	return maps;
}

/* Into a stream and into a file, block after block. */
TEST(WriteTable, SameBytesAsOneFormattedCallPerCell)
{
	std::mt19937 random(6);
	int result;

	/* Blocks of many lines, and (850) of one tile of 64 lines each. */
	for (int files : {2, 3, 37, 64, 850}) {
		std::vector<std::string> maps = some_maps(files, random);
		std::string plain = plain_table(maps);
		ASSERT_EQ(streamed_table(maps), plain) << files << " maps";
		ASSERT_EQ(filed_table(maps, &result), plain) << files << " maps";
		ASSERT_EQ(result, 0);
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

/*
 * A file that cannot grow past 1 MiB: the error of the write that fails,
 * and the file holds the start of the table, as far as it could grow.
 */
TEST(WriteTable, ReportsAFailedWriteIntoAFileAndLeavesTheTableStart)
{
	std::mt19937 random(7);
	std::vector<std::string> maps = some_maps(300, random);
	std::string plain = plain_table(maps), written;
	struct rlimit old_limit, limit;
	int result;

	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
	limit = old_limit;
	limit.rlim_cur = 1024 * 1024;
	signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	written = filed_table(maps, &result);
	setrlimit(RLIMIT_FSIZE, &old_limit);
	signal(SIGXFSZ, SIG_DFL);
	EXPECT_EQ(result, EFBIG);
	EXPECT_EQ(written, plain.substr(0, 1024 * 1024));
}

/* A file at path holding size bytes of an old table, or none if size < 0. */
void old_table(const std::string &path, long size)
{
	unlink(path.c_str());
	if (size < 0)
		return;
	FILE *file = fopen(path.c_str(), "w");
	std::string old(size, 'o');
	ASSERT_NE(file, nullptr);
	fwrite(old.data(), 1, old.size(), file);
	fclose(file);
}

std::string file_text(const std::string &path)
{
	std::string text;
	char bytes[65536];
	size_t got;
	FILE *file = fopen(path.c_str(), "r");

	if (file == NULL)
		return "(none)";
	while ((got = fread(bytes, 1, sizeof bytes, file)) > 0)
		text.append(bytes, got);
	fclose(file);
	return text;
}

struct TableFolder : testing::Test {
	char folder[32] = "/tmp/table_test.XXXXXX";
	std::string path;

	void SetUp() override
	{
		ASSERT_NE(mkdtemp(folder), nullptr);
		path = std::string(folder) + "/out.txt";
	}
	void TearDown() override
	{
		unlink(path.c_str());
		rmdir(folder);
	}
};

/*
 * No file, a small old one, a large one: open_table loses nothing of it,
 * and after empty_table the table that follows stands alone in the file.
 */
TEST_F(TableFolder, OpeningLosesNothingAndEmptyingLeavesNoOldTable)
{
	std::mt19937 random(8);
	std::vector<std::string> maps = some_maps(37, random);
	std::vector<char *> pointers = map_pointers(maps);
	std::vector<char> block(table_block_size(maps.size()));
	std::string plain = plain_table(maps);

	for (long old_size : {-1L, 100L, 3L * 1024 * 1024}) {
		old_table(path, old_size);
		std::string old = old_size < 0 ? "" : file_text(path);
		FILE *table = open_table(path.c_str());
		ASSERT_NE(table, nullptr) << strerror(errno);
		ASSERT_EQ(file_text(path), old) << "old table of " << old_size << " bytes";
		ASSERT_EQ(empty_table(table), 0);
		EXPECT_EQ(write_table(table, pointers.data(), maps.size(), block.data()), 0);
		EXPECT_EQ(fclose(table), 0);
		ASSERT_EQ(file_text(path), plain) << "old table of " << old_size << " bytes";
	}
}

} // namespace
