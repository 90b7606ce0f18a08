/*
 * libthreadline.so: loaded with LD_PRELOAD by threadline, it notes what
 * every thread of the program does and when (CLOCK_MONOTONIC): thread
 * creation, start and end, every line written to standard output, every
 * mutex request, acquisition and release, every join.  Each call is
 * passed on to the real function (found with dlsym(RTLD_NEXT)), so the
 * program's output and behaviour stay as they are.
 *
 * Nothing is recorded unless THREADLINE_TRACE names the trace file.
 *
 * Each thread appends to a log of its own, reached through a
 * thread_local pointer; a log is put once on a lock-free list, so
 * threads never wait on the recorder.  The logs are written to the
 * trace file once, when the process exits: from an atexit handler
 * (which also runs after the main thread's pthread_exit, when the last
 * thread ends) or from _exit.
 *
 * Lines written to standard output are stamped while the stream's own
 * lock is held, around the real call: their sequence numbers give
 * exactly the order in which the text reached the stream.
 */
/*
 * With optimisation, glibc's headers give putchar, vprintf and a few
 * others inline bodies; this file defines the real symbols instead.
 */
#ifndef __NO_INLINE__
#define __NO_INLINE__ 1
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

extern "C" {
int __printf_chk(int flag, const char *format, ...);
int __fprintf_chk(FILE *stream, int flag, const char *format, ...);
int __vprintf_chk(int flag, const char *format, va_list ap);
int __vfprintf_chk(FILE *stream, int flag, const char *format, va_list ap);
}

namespace {

enum Kind : uint32_t {
	K_LOAD, K_CREATE_BEGIN, K_CREATE_END, K_START, K_RETURN, K_EXIT,
	K_LINE, K_LOCK, K_LOCKED, K_TRYLOCK, K_UNLOCK, K_JOIN_BEGIN,
	K_JOIN_END, K_PROCESS_EXIT
};

const char *const kind_names[] = {
	"load", "create-begin", "create-end", "start", "return", "exit",
	"line", "lock", "locked", "trylock", "unlock", "join-begin",
	"join-end", "process-exit"
};

/* One event; a line's text follows it in the chunk, padded to 8 bytes. */
struct Record {
	uint64_t time;
	uint32_t kind;
	uint32_t text_length;
	int64_t a;
	int64_t b;
	uint64_t c;
};

const size_t chunk_bytes = 16384;

/*
 * Only the owning thread writes a chunk; "used" is published with a
 * release store after each record, so the exit dump may read a chunk
 * while a thread that is still running adds to it.
 */
struct Chunk {
	std::atomic<size_t> used;
	std::atomic<Chunk *> next;
	char data[chunk_bytes];
};

const size_t pending_bytes = 4096;

struct ThreadLog {
	long lane;		/* 0 for main, creation ordinal + 1 for a worker */
	long creator;		/* lane of the creating thread, -1 if unknown */
	const char *role;
	ThreadLog *next_log;
	Chunk *first;
	Chunk *current;
	size_t pending_length;	/* a line still without its line feed */
	char pending[pending_bytes];
};

/* What pthread_create hands to launch() in place of the real argument. */
struct Launch {
	void *(*routine)(void *);
	void *argument;
	long ordinal;
	long creator;
};

struct RealFunctions {
	int (*vprintf)(const char *, va_list);
	int (*vfprintf)(FILE *, const char *, va_list);
	int (*vprintf_chk)(int, const char *, va_list);
	int (*vfprintf_chk)(FILE *, int, const char *, va_list);
	int (*puts)(const char *);
	int (*putchar)(int);
	int (*putchar_unlocked)(int);
	int (*putc)(int, FILE *);
	int (*putc_unlocked)(int, FILE *);
	int (*fputc)(int, FILE *);
	int (*fputc_unlocked)(int, FILE *);
	int (*fputs)(const char *, FILE *);
	int (*fputs_unlocked)(const char *, FILE *);
	size_t (*fwrite)(const void *, size_t, size_t, FILE *);
	size_t (*fwrite_unlocked)(const void *, size_t, size_t, FILE *);
	int (*pthread_create)(pthread_t *, const pthread_attr_t *,
	    void *(*)(void *), void *);
	int (*pthread_join)(pthread_t, void **);
	void (*pthread_exit)(void *);
	int (*mutex_lock)(pthread_mutex_t *);
	int (*mutex_trylock)(pthread_mutex_t *);
	int (*mutex_timedlock)(pthread_mutex_t *, const struct timespec *);
	int (*mutex_unlock)(pthread_mutex_t *);
	void (*exit_now)(int);
	void (*exit_now_c99)(int);
};

RealFunctions real;
bool recording;
pid_t recording_pid;
uint64_t load_time;
const char *trace_path;
std::atomic<ThreadLog *> all_logs;
std::atomic<long> next_ordinal;
std::atomic<long> dropped_records;
std::atomic<bool> dump_started;
uint64_t print_sequence;	/* raised only under the lock of stdout */

/* The executable's own code, to tell its mutex calls from the libraries'. */
struct CodeRange {
	uintptr_t low;
	uintptr_t high;
};
CodeRange program_code[8];
int program_code_count;

thread_local ThreadLog *self_log;
thread_local bool inside_recorder;

/* Looks a real function up once; a missing one is fatal, as the call cannot go on. */
template <typename F>
F resolve(F &slot, const char *name)
{
	F found = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);

	if (found != nullptr)
		return found;
	found = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
	if (found == nullptr) {
		static const char message[] = "libthreadline: a function is missing: ";
		if (write(STDERR_FILENO, message, sizeof message - 1) < 0 ||
		    write(STDERR_FILENO, name, strlen(name)) < 0 ||
		    write(STDERR_FILENO, "\n", 1) < 0) {
			/* nothing more can be said */
		}
		abort();
	}
	__atomic_store_n(&slot, found, __ATOMIC_RELEASE);
	return found;
}

#define REAL(field, name) resolve(real.field, name)

uint64_t now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

Chunk *new_chunk(void)
{
	return static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
}

ThreadLog *new_log(long lane, long creator, const char *role)
{
	ThreadLog *log = static_cast<ThreadLog *>(calloc(1, sizeof(ThreadLog)));

	if (log == nullptr)
		return nullptr;
	log->first = log->current = new_chunk();
	if (log->first == nullptr) {
		free(log);
		return nullptr;
	}
	log->lane = lane;
	log->creator = creator;
	log->role = role;
	log->next_log = all_logs.load(std::memory_order_relaxed);
	while (!all_logs.compare_exchange_weak(log->next_log, log,
	    std::memory_order_release, std::memory_order_relaxed))
		;
	return log;
}

/* The calling thread's log; a thread not started through us gets one here. */
ThreadLog *my_log(void)
{
	if (self_log == nullptr)
		self_log = new_log(next_ordinal.fetch_add(1) + 1, -1, "other");
	return self_log;
}

void append(uint64_t time, Kind kind, int64_t a, int64_t b, uint64_t c,
    const char *text = nullptr, size_t text_length = 0)
{
	ThreadLog *log = my_log();
	Record record;
	size_t need, used;
	Chunk *chunk;

	if (log == nullptr) {
		dropped_records.fetch_add(1, std::memory_order_relaxed);
		return;
	}
	if (text_length > chunk_bytes - sizeof record)
		text_length = chunk_bytes - sizeof record;
	need = sizeof record + ((text_length + 7) & ~(size_t)7);
	chunk = log->current;
	used = chunk->used.load(std::memory_order_relaxed);
	if (used + need > chunk_bytes) {
		Chunk *fresh = new_chunk();
		if (fresh == nullptr) {
			dropped_records.fetch_add(1, std::memory_order_relaxed);
			return;
		}
		chunk->next.store(fresh, std::memory_order_release);
		log->current = chunk = fresh;
		used = 0;
	}
	record.time = time;
	record.kind = kind;
	record.text_length = (uint32_t)text_length;
	record.a = a;
	record.b = b;
	record.c = c;
	memcpy(chunk->data + used, &record, sizeof record);
	if (text_length > 0)
		memcpy(chunk->data + used + sizeof record, text, text_length);
	chunk->used.store(used + need, std::memory_order_release);
}

bool active(void)
{
	return recording && !inside_recorder;
}

/* Cuts what one call wrote into lines; a line is noted when it is complete. */
void note_output(const char *text, size_t length, uint64_t time, uint64_t sequence)
{
	ThreadLog *log = my_log();

	if (log == nullptr)
		return;
	for (size_t i = 0; i < length; i++) {
		log->pending[log->pending_length++] = text[i];
		if (text[i] == '\n' || log->pending_length == pending_bytes) {
			append(time, K_LINE, (int64_t)sequence, 0, 0,
			    log->pending, log->pending_length);
			log->pending_length = 0;
		}
	}
}

/* A thread's last text without a line feed is still a line. */
void flush_pending_line(void)
{
	ThreadLog *log = my_log();

	if (log != nullptr && log->pending_length > 0) {
		append(now(), K_LINE, (int64_t)__atomic_load_n(&print_sequence, __ATOMIC_RELAXED),
		    0, 0, log->pending, log->pending_length);
		log->pending_length = 0;
	}
}

struct Stamp {
	uint64_t time;
	uint64_t sequence;
};

/* Called with the lock of stdout held, so the order is the stream's. */
Stamp stamp_output(void)
{
	Stamp stamp;

	stamp.time = now();
	stamp.sequence = __atomic_add_fetch(&print_sequence, 1, __ATOMIC_RELAXED);
	return stamp;
}

bool from_program(void *address)
{
	uintptr_t where = (uintptr_t)address;

	for (int i = 0; i < program_code_count; i++)
		if (where >= program_code[i].low && where < program_code[i].high)
			return true;
	return false;
}

int find_program_code(struct dl_phdr_info *info, size_t, void *)
{
	/* The first object listed is the executable itself. */
	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) *header = &info->dlpi_phdr[i];
		if (header->p_type != PT_LOAD || !(header->p_flags & PF_X))
			continue;
		if (program_code_count == 8)
			break;
		program_code[program_code_count].low = info->dlpi_addr + header->p_vaddr;
		program_code[program_code_count].high =
		    info->dlpi_addr + header->p_vaddr + header->p_memsz;
		program_code_count++;
	}
	return 1;
}

/* The dump goes out through write(2): stdio belongs to the program. */
struct Output {
	int fd;
	size_t length;
	bool failed;
	char buffer[65536];
};

void flush_output(Output *out)
{
	size_t done = 0;

	while (done < out->length && !out->failed) {
		ssize_t n = write(out->fd, out->buffer + done, out->length - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			out->failed = true;
		else
			done += (size_t)n;
	}
	out->length = 0;
}

void put_bytes(Output *out, const char *bytes, size_t length)
{
	for (size_t i = 0; i < length; i++) {
		if (out->length == sizeof out->buffer)
			flush_output(out);
		out->buffer[out->length++] = bytes[i];
	}
}

void put_format(Output *out, const char *format, ...)
{
	char line[256];
	va_list ap;
	int n;

	va_start(ap, format);
	n = vsnprintf(line, sizeof line, format, ap);
	va_end(ap);
	if (n > 0)
		put_bytes(out, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

/* Printable ASCII stays, the rest becomes \n, \t, \\ or \xHH. */
void put_escaped(Output *out, const char *text, size_t length)
{
	static const char hex[] = "0123456789abcdef";

	for (size_t i = 0; i < length; i++) {
		unsigned char c = (unsigned char)text[i];
		char escape[4];
		if (c == '\\') {
			put_bytes(out, "\\\\", 2);
		} else if (c == '\n') {
			put_bytes(out, "\\n", 2);
		} else if (c == '\t') {
			put_bytes(out, "\\t", 2);
		} else if (c >= 0x20 && c < 0x7f) {
			put_bytes(out, (const char *)&c, 1);
		} else {
			escape[0] = '\\';
			escape[1] = 'x';
			escape[2] = hex[c >> 4];
			escape[3] = hex[c & 15];
			put_bytes(out, escape, 4);
		}
	}
}

void put_record(Output *out, long lane, const Record *record, const char *text)
{
	uint64_t time = record->time >= load_time ? record->time - load_time : 0;

	put_format(out, "%llu %ld %s", (unsigned long long)time, lane,
	    kind_names[record->kind]);
	switch (record->kind) {
	case K_CREATE_BEGIN:
		put_format(out, " %lld", (long long)record->a);
		break;
	case K_CREATE_END:
		put_format(out, " %lld %lld %llx", (long long)record->a,
		    (long long)record->b, (unsigned long long)record->c);
		break;
	case K_LINE:
		put_format(out, " %lld ", (long long)record->a);
		put_escaped(out, text, record->text_length);
		break;
	case K_LOCK:
		put_format(out, " %llx %lld", (unsigned long long)record->c,
		    (long long)record->a);
		break;
	case K_LOCKED:
	case K_TRYLOCK:
	case K_UNLOCK:
		put_format(out, " %llx %lld %lld", (unsigned long long)record->c,
		    (long long)record->a, (long long)record->b);
		break;
	case K_JOIN_BEGIN:
		put_format(out, " %llx", (unsigned long long)record->c);
		break;
	case K_JOIN_END:
		put_format(out, " %llx %lld", (unsigned long long)record->c,
		    (long long)record->b);
		break;
	default:
		break;
	}
	put_bytes(out, "\n", 1);
}

/*
 * Writes every log to the trace file.  Threads that still run may add
 * records meanwhile; only what was published before is written.
 */
void dump_trace(void)
{
	static Output out;
	ThreadLog *log;

	if (!recording || getpid() != recording_pid || dump_started.exchange(true))
		return;
	inside_recorder = true;
	flush_pending_line();
	append(now(), K_PROCESS_EXIT, 0, 0, 0);
	out.fd = open(trace_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (out.fd < 0)
		return;
	put_format(&out, "threadline 1\n");
	put_format(&out, "dropped %ld\n", dropped_records.load());
	for (log = all_logs.load(std::memory_order_acquire); log != nullptr; log = log->next_log)
		put_format(&out, "thread %ld %ld %s\n", log->lane, log->creator, log->role);
	for (log = all_logs.load(std::memory_order_acquire); log != nullptr; log = log->next_log) {
		for (Chunk *chunk = log->first; chunk != nullptr;
		    chunk = chunk->next.load(std::memory_order_acquire)) {
			size_t used = chunk->used.load(std::memory_order_acquire);
			size_t at = 0;
			while (at + sizeof(Record) <= used) {
				Record record;
				memcpy(&record, chunk->data + at, sizeof record);
				put_record(&out, log->lane, &record,
				    chunk->data + at + sizeof record);
				at += sizeof record + ((record.text_length + 7) & ~(size_t)7);
			}
		}
	}
	flush_output(&out);
	close(out.fd);
}

void *launch(void *parameter)
{
	Launch launch = *static_cast<Launch *>(parameter);
	void *result;

	free(parameter);
	self_log = new_log(launch.ordinal + 1, launch.creator, "worker");
	append(now(), K_START, 0, 0, 0);
	result = launch.routine(launch.argument);
	flush_pending_line();
	append(now(), K_RETURN, 0, 0, 0);
	return result;
}

__attribute__((constructor)) void start_recording(void)
{
	const char *path = getenv("THREADLINE_TRACE");

	if (path == nullptr || *path == '\0')
		return;
	trace_path = path;
	recording_pid = getpid();
	load_time = now();
	dl_iterate_phdr(find_program_code, nullptr);
	self_log = new_log(0, -1, "main");
	if (self_log == nullptr)
		return;
	append(load_time, K_LOAD, 0, 0, 0);
	recording = true;
	atexit(dump_trace);
}

/* Forwards a formatted print; a print to stdout is noted line by line. */
int traced_vprint(FILE *stream, bool checked, int flag, bool via_vprintf,
    const char *format, va_list ap)
{
	char small[512];
	char *text = small;
	int length, result;
	va_list copy;
	Stamp stamp;

	if (!active() || stream != stdout) {
		if (checked)
			return REAL(vfprintf_chk, "__vfprintf_chk")(stream, flag, format, ap);
		return REAL(vfprintf, "vfprintf")(stream, format, ap);
	}
	inside_recorder = true;
	va_copy(copy, ap);
	length = vsnprintf(small, sizeof small, format, copy);
	va_end(copy);
	if (length >= (int)sizeof small) {
		text = static_cast<char *>(malloc((size_t)length + 1));
		if (text != nullptr) {
			va_copy(copy, ap);
			vsnprintf(text, (size_t)length + 1, format, copy);
			va_end(copy);
		} else {
			text = small;
			length = sizeof small - 1;
		}
	}
	flockfile(stdout);
	stamp = stamp_output();
	if (checked && via_vprintf)
		result = REAL(vprintf_chk, "__vprintf_chk")(flag, format, ap);
	else if (checked)
		result = REAL(vfprintf_chk, "__vfprintf_chk")(stream, flag, format, ap);
	else if (via_vprintf)
		result = REAL(vprintf, "vprintf")(format, ap);
	else
		result = REAL(vfprintf, "vfprintf")(stream, format, ap);
	funlockfile(stdout);
	if (length > 0)
		note_output(text, (size_t)length, stamp.time, stamp.sequence);
	if (text != small)
		free(text);
	inside_recorder = false;
	return result;
}

/* The same for the unformatted writers: the text is known beforehand. */
template <typename Call>
auto traced_write(FILE *stream, const char *text, size_t length,
    const char *suffix, Call call) -> decltype(call())
{
	Stamp stamp;

	if (!active() || stream != stdout)
		return call();
	inside_recorder = true;
	flockfile(stdout);
	stamp = stamp_output();
	auto result = call();
	funlockfile(stdout);
	note_output(text, length, stamp.time, stamp.sequence);
	if (suffix != nullptr)
		note_output(suffix, strlen(suffix), stamp.time, stamp.sequence);
	inside_recorder = false;
	return result;
}

template <typename Call>
int traced_byte(FILE *stream, int c, Call call)
{
	char byte = (char)c;

	return traced_write(stream, &byte, 1, nullptr, call);
}

} /* namespace */

extern "C" {

int printf(const char *format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	result = traced_vprint(stdout, false, 0, true, format, ap);
	va_end(ap);
	return result;
}

int vprintf(const char *format, va_list ap)
{
	return traced_vprint(stdout, false, 0, true, format, ap);
}

int fprintf(FILE *stream, const char *format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	result = traced_vprint(stream, false, 0, false, format, ap);
	va_end(ap);
	return result;
}

int vfprintf(FILE *stream, const char *format, va_list ap)
{
	return traced_vprint(stream, false, 0, false, format, ap);
}

int __printf_chk(int flag, const char *format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	result = traced_vprint(stdout, true, flag, true, format, ap);
	va_end(ap);
	return result;
}

int __vprintf_chk(int flag, const char *format, va_list ap)
{
	return traced_vprint(stdout, true, flag, true, format, ap);
}

int __fprintf_chk(FILE *stream, int flag, const char *format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	result = traced_vprint(stream, true, flag, false, format, ap);
	va_end(ap);
	return result;
}

int __vfprintf_chk(FILE *stream, int flag, const char *format, va_list ap)
{
	return traced_vprint(stream, true, flag, false, format, ap);
}

int puts(const char *text)
{
	return traced_write(stdout, text, strlen(text), "\n",
	    [&] { return REAL(puts, "puts")(text); });
}

int putchar(int c)
{
	return traced_byte(stdout, c, [&] { return REAL(putchar, "putchar")(c); });
}

int putchar_unlocked(int c)
{
	return traced_byte(stdout, c,
	    [&] { return REAL(putchar_unlocked, "putchar_unlocked")(c); });
}

int putc(int c, FILE *stream)
{
	return traced_byte(stream, c, [&] { return REAL(putc, "putc")(c, stream); });
}

int putc_unlocked(int c, FILE *stream)
{
	return traced_byte(stream, c,
	    [&] { return REAL(putc_unlocked, "putc_unlocked")(c, stream); });
}

int fputc(int c, FILE *stream)
{
	return traced_byte(stream, c, [&] { return REAL(fputc, "fputc")(c, stream); });
}

int fputc_unlocked(int c, FILE *stream)
{
	return traced_byte(stream, c,
	    [&] { return REAL(fputc_unlocked, "fputc_unlocked")(c, stream); });
}

int fputs(const char *text, FILE *stream)
{
	return traced_write(stream, text, strlen(text), nullptr,
	    [&] { return REAL(fputs, "fputs")(text, stream); });
}

int fputs_unlocked(const char *text, FILE *stream)
{
	return traced_write(stream, text, strlen(text), nullptr,
	    [&] { return REAL(fputs_unlocked, "fputs_unlocked")(text, stream); });
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
	return traced_write(stream, static_cast<const char *>(data), size * count,
	    nullptr, [&] { return REAL(fwrite, "fwrite")(data, size, count, stream); });
}

size_t fwrite_unlocked(const void *data, size_t size, size_t count, FILE *stream)
{
	return traced_write(stream, static_cast<const char *>(data), size * count,
	    nullptr, [&] {
		    return REAL(fwrite_unlocked, "fwrite_unlocked")(data, size, count, stream);
	    });
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
    void *(*routine)(void *), void *argument)
{
	auto create = REAL(pthread_create, "pthread_create");
	Launch *launch_data;
	long ordinal;
	int rc;

	if (!active())
		return create(thread, attributes, routine, argument);
	launch_data = static_cast<Launch *>(malloc(sizeof *launch_data));
	if (launch_data == nullptr)
		return create(thread, attributes, routine, argument);
	ordinal = next_ordinal.fetch_add(1);
	launch_data->routine = routine;
	launch_data->argument = argument;
	launch_data->ordinal = ordinal;
	launch_data->creator = my_log() != nullptr ? my_log()->lane : -1;
	append(now(), K_CREATE_BEGIN, ordinal, 0, 0);
	rc = create(thread, attributes, launch, launch_data);
	if (rc != 0)
		free(launch_data);
	append(now(), K_CREATE_END, ordinal, rc, rc == 0 ? (uint64_t)*thread : 0);
	return rc;
}

int pthread_join(pthread_t thread, void **result)
{
	auto join = REAL(pthread_join, "pthread_join");
	int rc;

	if (!active())
		return join(thread, result);
	append(now(), K_JOIN_BEGIN, 0, 0, (uint64_t)thread);
	rc = join(thread, result);
	append(now(), K_JOIN_END, 0, rc, (uint64_t)thread);
	return rc;
}

void pthread_exit(void *result)
{
	auto leave = REAL(pthread_exit, "pthread_exit");

	if (active()) {
		flush_pending_line();
		append(now(), K_EXIT, 0, 0, 0);
	}
	leave(result);
	__builtin_unreachable();
}

/*
 * An acquisition is stamped after the real lock returns and a release
 * before the real unlock runs, so the holds in the trace lie within the
 * real ones and never overlap where the real ones do not.
 */
int pthread_mutex_lock(pthread_mutex_t *mutex)
{
	auto lock = REAL(mutex_lock, "pthread_mutex_lock");
	bool own;
	int rc;

	if (!active())
		return lock(mutex);
	own = from_program(__builtin_return_address(0));
	append(now(), K_LOCK, own, 0, (uint64_t)mutex);
	rc = lock(mutex);
	append(now(), K_LOCKED, own, rc, (uint64_t)mutex);
	return rc;
}

int pthread_mutex_trylock(pthread_mutex_t *mutex)
{
	auto trylock = REAL(mutex_trylock, "pthread_mutex_trylock");
	bool own;
	int rc;

	if (!active())
		return trylock(mutex);
	own = from_program(__builtin_return_address(0));
	rc = trylock(mutex);
	append(now(), K_TRYLOCK, own, rc, (uint64_t)mutex);
	return rc;
}

int pthread_mutex_timedlock(pthread_mutex_t *mutex, const struct timespec *deadline)
{
	auto timedlock = REAL(mutex_timedlock, "pthread_mutex_timedlock");
	bool own;
	int rc;

	if (!active())
		return timedlock(mutex, deadline);
	own = from_program(__builtin_return_address(0));
	append(now(), K_LOCK, own, 0, (uint64_t)mutex);
	rc = timedlock(mutex, deadline);
	append(now(), K_LOCKED, own, rc, (uint64_t)mutex);
	return rc;
}

int pthread_mutex_unlock(pthread_mutex_t *mutex)
{
	auto unlock = REAL(mutex_unlock, "pthread_mutex_unlock");
	uint64_t time;
	bool own;
	int rc;

	if (!active())
		return unlock(mutex);
	own = from_program(__builtin_return_address(0));
	time = now();
	rc = unlock(mutex);
	append(time, K_UNLOCK, own, rc, (uint64_t)mutex);
	return rc;
}

/* A program that ends through _exit skips atexit: write the trace first. */
void _exit(int status)
{
	auto leave = REAL(exit_now, "_exit");

	dump_trace();
	leave(status);
	__builtin_unreachable();
}

void _Exit(int status)
{
	auto leave = REAL(exit_now_c99, "_Exit");

	dump_trace();
	leave(status);
	__builtin_unreachable();
}

} /* extern "C" */
