// The reading of the transport into a Run, on transports filled here with
// the recorder's own wire_append: the order of the events across chunks, the numbering of threads
// and objects, the end of the run, and records that the program's wild
// writes could have spoilt.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "reader/symbols.h"
#include "reader/transport.h"

namespace {

// A transport as threadline makes it, filled as the recorder would.
class Transport {
public:
	Transport()
	{
		fd_ = memfd_create("transport_test", MFD_CLOEXEC);
		EXPECT_GE(fd_, 0);
		EXPECT_EQ(ftruncate(fd_, (off_t)size), 0);
		void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
		EXPECT_NE(map, MAP_FAILED);
		base_ = static_cast<char *>(map);
		header_ = static_cast<TransportHeader *>(map);
		header_->magic = transport_magic;
		header_->capacity = size;
		header_->chunk_bytes = transport_chunk_bytes;
		header_->small_chunk_bytes = transport_small_chunk_bytes;
		header_->first_small_chunk = transport_first_small_chunk;
		header_->small_chunks = 4;
		header_->first_chunk = transport_first_small_chunk + 4 * transport_small_chunk_bytes;
		header_->loaded.store(1);
	}
	~Transport()
	{
		munmap(base_, size);
		close(fd_);
	}

	// A new large chunk for thread; returns its index.
	int chunk(int32_t thread)
	{
		int index = (int)header_->chunks_taken.fetch_add(1);
		chunk_header(index)->thread = thread;
		return index;
	}

	void add(int chunk, uint16_t kind, int32_t thread, uint64_t order, uint64_t object = 0,
	    uint64_t other = 0, int32_t result = 0, const std::string &text = "")
	{
		EventRecord record{};
		record.time = order * 1000;
		record.cpu_time = order * 500;
		record.order = order;
		record.object = object;
		record.other = other;
		record.thread = thread;
		record.result = result;
		record.kind = kind;
		record.text_length = (uint32_t)text.size();
		EXPECT_NE(wire_append(reinterpret_cast<char *>(chunk_header(chunk)),
		    header_->chunk_bytes, record, text.data()), 0u);
	}

	ChunkHeader *chunk_header(int index)
	{
		return reinterpret_cast<ChunkHeader *>(
		    base_ + header_->first_chunk + (uint64_t)index * header_->chunk_bytes);
	}

	Run read(bool expect_ok = true)
	{
		Run run;
		std::string error;
		EXPECT_EQ(read_transport(fd_, 0, run, error), expect_ok) << error;
		return run;
	}

	TransportHeader *header_;

private:
	static const size_t size = 1 << 20;
	int fd_;
	char *base_;
};

TEST(ReadTransport, EventsInOrderAcrossChunksThreadsAndObjectsNumbered)
{
	Transport transport;
	const uint64_t handle = 0x7f0011112222, mutex = 0x5555aaaa0000, other_mutex = 0x5555aaaa0040;
	int main_chunk = transport.chunk(0), worker_chunk = transport.chunk(1);

	transport.add(main_chunk, EV_LOAD, 0, 1);
	transport.add(main_chunk, EV_CREATE_BEGIN, 0, 2, 1);
	transport.add(worker_chunk, EV_THREAD_START, 1, 3, 0, handle);
	transport.add(worker_chunk, EV_MUTEX_LOCKED, 1, 5, other_mutex);
	transport.add(main_chunk, EV_CREATE_END, 0, 4, 1, handle);
	transport.add(main_chunk, EV_MUTEX_LOCKED, 0, 6, mutex);
	transport.add(worker_chunk, EV_LINE, 1, 7, 0, 0, 0, "one\n");
	transport.add(worker_chunk, EV_THREAD_RETURN, 1, 8);
	transport.add(main_chunk, EV_JOIN_END, 0, 9, handle);
	transport.add(main_chunk, EV_PROCESS_EXIT, 0, 10, 0, 0, 3);

	::Run run = transport.read();
	ASSERT_EQ(run.events.size(), 10u);
	for (size_t i = 0; i < run.events.size(); i++)
		EXPECT_EQ(run.events[i].order, i + 1);
	EXPECT_EQ(run.events[3].kind, EV_CREATE_END);
	EXPECT_EQ(run.events[3].other, 0u) << "the handle is not a Run's";
	EXPECT_EQ(run.events[4].object, 1u) << "the worker's mutex, first used";
	EXPECT_EQ(run.events[5].object, 2u);
	EXPECT_EQ(run.events[6].text, "one\n");
	EXPECT_EQ(run.events[8].object, 1u) << "the join names thread 1";
	ASSERT_EQ(run.threads.size(), 2u);
	EXPECT_EQ(run.threads[0].role, "main");
	EXPECT_EQ(run.threads[1].role, "worker");
	EXPECT_EQ(run.threads[1].creator, 0);
	EXPECT_FALSE(run.cut_short);
	EXPECT_EQ(run.end_time, 10000u);
}

TEST(ReadTransport, HowTheRunEnded)
{
	struct Case {
		std::vector<std::pair<uint16_t, int32_t>> last;	/* kind, result */
		bool cut_short;
	} cases[] = {
		{{}, true},				/* killed: no end seen */
		{{{EV_PROCESS_EXIT, 0}}, false},
		{{{EV_EXEC, 0}}, false},
		{{{EV_EXEC, 0}, {EV_EXEC, ENOENT}}, true},	/* the exec failed, then nothing */
		{{{EV_FATAL_SIGNAL, 11}}, true},
	};
	for (const Case &c : cases) {
		Transport transport;
		int chunk = transport.chunk(0);
		uint64_t order = 1;
		transport.add(chunk, EV_LOAD, 0, order++);
		for (auto &event : c.last)
			transport.add(chunk, event.first, 0, order++, 0, 0, event.second);
		EXPECT_EQ(transport.read().cut_short, c.cut_short) << c.last.size() << " events";
	}
}

TEST(ReadTransport, SpoiltRecordsEndTheirChunkAndNothingElse)
{
	Transport transport;
	int spoilt = transport.chunk(0), sound = transport.chunk(1);

	transport.add(spoilt, EV_LOAD, 0, 1);
	transport.add(spoilt, EV_LINE, 0, 2, 0, 0, 0, "kept\n");
	transport.add(spoilt, EV_LINE, 0, 3, 0, 0, 0, "spoilt\n");
	transport.add(sound, EV_THREAD_START, 1, 4);
	// A text longer than what the chunk holds, a kind past the last.
	char *third = reinterpret_cast<char *>(transport.chunk_header(spoilt)) + sizeof(ChunkHeader) +
	    2 * sizeof(EventRecord) + 8;
	reinterpret_cast<EventRecord *>(third)->text_length = 1u << 30;
	::Run run = transport.read();
	ASSERT_EQ(run.events.size(), 3u);
	EXPECT_EQ(run.events[1].text, "kept\n");
	EXPECT_EQ(run.events[2].kind, EV_THREAD_START);

	reinterpret_cast<EventRecord *>(third)->text_length = 7;
	reinterpret_cast<EventRecord *>(third)->kind = EV_KIND_COUNT;
	EXPECT_EQ(transport.read().events.size(), 3u);

	// A used count past the chunk, a thread number no process has.
	reinterpret_cast<EventRecord *>(third)->kind = EV_LINE;
	transport.chunk_header(spoilt)->used.store(1u << 31);
	EXPECT_EQ(transport.read().events.size(), 4u) << "zeros past the records are none";
	transport.chunk_header(sound)->used.store(0);
	transport.add(sound, EV_THREAD_START, 1 << 30, 4);
	::Run odd = transport.read();
	EXPECT_EQ(odd.threads.size(), 1u);
	// A number no process has yet, but far past what its events could take.
	transport.chunk_header(sound)->used.store(0);
	transport.add(sound, EV_THREAD_START, 100000, 4);
	::Run far = transport.read();
	EXPECT_EQ(far.threads.size(), 1u) << "no lane for each number below it";
	EXPECT_EQ(far.events.size(), 3u);
}

// The append and the read that the recorder and the reader share: a
// chunk filled to its last byte and no further, texts padded with zeros,
// and each record read back as written.
TEST(Wire, AppendFillsAChunkExactlyAndNextReadsItBack)
{
	const uint64_t bytes = sizeof(ChunkHeader) + 3 * sizeof(EventRecord) + 8 + 16;
	alignas(8) char chunk[bytes + 8];
	std::memset(chunk, 0x55, sizeof chunk);
	reinterpret_cast<ChunkHeader *>(chunk)->used.store(0);
	const char *texts[] = {"", "abc", "0123456789"};
	EventRecord record{};
	record.kind = EV_LINE;
	for (uint64_t i = 0; i < 3; i++) {
		record.order = i + 1;
		record.text_length = (uint32_t)std::strlen(texts[i]);
		EXPECT_EQ(wire_append(chunk, bytes, record, texts[i]),
		    wire_record_bytes(record.text_length));
	}
	record.text_length = 0;
	EXPECT_EQ(wire_append(chunk, bytes, record, ""), 0u) << "a full chunk takes nothing";
	EXPECT_EQ(reinterpret_cast<ChunkHeader *>(chunk)->used.load(), bytes - sizeof(ChunkHeader));
	EXPECT_EQ(chunk[bytes], 0x55) << "nothing written past the chunk";
	EXPECT_EQ(chunk[sizeof(ChunkHeader) + 2 * sizeof(EventRecord) + 3], 0) << "padding";

	WireCursor cursor = wire_cursor(chunk, bytes);
	const char *text;
	for (uint64_t i = 0; i < 3; i++) {
		ASSERT_TRUE(wire_next(cursor, record, text));
		EXPECT_EQ(record.order, i + 1);
		EXPECT_EQ(std::string(text, record.text_length), texts[i]);
	}
	EXPECT_FALSE(wire_next(cursor, record, text));
}

TEST(ReadTransport, ARecorderThatNeverStartedIsNoRun)
{
	Transport transport;
	transport.header_->loaded.store(0);
	transport.read(false);
}

// Chunks that would not begin on 8 bytes, as a spoilt header could place them.
TEST(ReadTransport, AHeaderThatPlacesChunksAskewIsNoTransport)
{
	uint64_t TransportHeader::*fields[] = {&TransportHeader::first_small_chunk,
	    &TransportHeader::first_chunk, &TransportHeader::small_chunk_bytes,
	    &TransportHeader::chunk_bytes};
	for (auto field : fields) {
		Transport transport;
		transport.header_->small_taken.store(1);
		transport.header_->*field += 1;
		transport.read(false);
	}
}

void *a_start_routine(void *argument)
{
	return argument;
}

// A start routine named as the recorder gives it (its file and its
// offset from where that file was loaded), and files that name none.
TEST(Symbols, AStartRoutineIsNamedFromItsFilesSymbolTable)
{
	Dl_info info;
	struct link_map *map = nullptr;
	void *routine = reinterpret_cast<void *>(&a_start_routine);
	ASSERT_NE(dladdr1(routine, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP), 0);
	char path[4096];
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
	ASSERT_GT(length, 0);
	path[length] = '\0';
	uint64_t offset = (uint64_t)((char *)routine - (char *)info.dli_fbase);

	SymbolTables tables;
	EXPECT_EQ(tables.function_at(path, offset), "(anonymous namespace)::a_start_routine");
	EXPECT_EQ(tables.function_at(path, 0), "") << "no function at the file's start";
	EXPECT_EQ(tables.function_at("/nonexistent/program", offset), "");
	EXPECT_EQ(tables.function_at("/dev/zero", offset), "") << "only a regular file is read";
	EXPECT_EQ(tables.function_at("/proc/self/status", offset), "") << "no ELF file";
}

} // namespace
