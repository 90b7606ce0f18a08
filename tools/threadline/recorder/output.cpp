/*
 * The output interposers of libthreadline.so: every call that writes to
 * standard output, through stdio (formatted or not) or straight to the
 * descriptor (write, writev, pwrite, dprintf on 1 or a copy of it).
 *
 * What is recorded is the pieces of the output as they entered it (see
 * LineFlags in wire.h): a line when its line feed is written, inside
 * the stream's own lock, so the lines' orders are those of their places
 * in the buffer.  Text without a line feed waits in the thread's state
 * for the rest of its line; when another writer comes between, it is
 * recorded as a piece of its own first, with the order of the call that
 * printed it, so that the pieces' texts taken in place are the output,
 * byte for byte.
 *
 * Bytes that stdio's inline macros (putc_unlocked at -O2) put in the
 * buffer pass no interposer: they are found in the buffer when stdout is
 * next seen (any call on it, a flush, __overflow, the process's end),
 * and recorded there, marked.  Bytes left in the buffer when the process
 * ends without flushing it (_exit, exec, a fatal signal) are recorded as
 * lost.  A child process's bytes are counted in the header only.
 */
/*
 * With optimisation, glibc's headers give putchar, vprintf and a few
 * others inline bodies; this file defines the real symbols instead.
 */
#ifndef __NO_INLINE__
#define __NO_INLINE__ 1
#endif
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "recorder/recorder.h"
#include "recorder/schedule.h"

extern "C" {
int __printf_chk(int flag, const char *format, ...);
int __fprintf_chk(FILE *stream, int flag, const char *format, ...);
int __vprintf_chk(int flag, const char *format, va_list ap);
int __vfprintf_chk(FILE *stream, int flag, const char *format, va_list ap);
int __vasprintf_chk(char **text, int flag, const char *format, va_list ap);
int __dprintf_chk(int fd, int flag, const char *format, ...);
int __vdprintf_chk(int fd, int flag, const char *format, va_list ap);
int __overflow(FILE *stream, int c);
}

using namespace recorder;

namespace {

/*
 * What the recorder knows of stdout's buffer, changed only under the
 * stream's lock: how many bytes entered it, where they end as last seen,
 * and the thread whose unfinished text is the latest in it.
 */
uint64_t stdio_bytes;
char *seen_base, *seen_end;
ThreadState *last_writer;

/* The descriptors that are standard output: 1 and its copies (dup). */
const int watched_fds = 1024;
unsigned char is_stdout_fd[watched_fds / 8] = {1 << 1};

bool writes_stdout(int fd)
{
	return fd >= 0 && fd < watched_fds && (is_stdout_fd[fd / 8] & (1 << (fd % 8)));
}

void mark_fd(int fd, bool stdout_copy)
{
	if (fd < 0 || fd >= watched_fds)
		return;
	if (stdout_copy)
		__atomic_or_fetch(&is_stdout_fd[fd / 8], (unsigned char)(1 << (fd % 8)),
		    __ATOMIC_RELAXED);
	else
		__atomic_and_fetch(&is_stdout_fd[fd / 8], (unsigned char)~(1 << (fd % 8)),
		    __ATOMIC_RELAXED);
}

/* A stamp now, with the CPU time read before the lock. */
Stamp stamp_now(const Stamp &before)
{
	Stamp stamp = before;

	finish_stamp(stamp);
	return stamp;
}

/* The unfinished text of "state" recorded as a piece, as of its latest call. */
void record_pending(ThreadState *state)
{
	if (state == nullptr || state->pending_length == 0)
		return;
	Stamp stamp;
	stamp.order = state->pending_order;
	stamp.time = state->pending_time;
	stamp.cpu_time = state->pending_cpu_time;
	record_as(state->thread, EV_LINE, state->pending_place, 0, 0, stamp, state->pending,
	    state->pending_length);
	state->pending_length = 0;
	if (last_writer == state)
		last_writer = nullptr;
}

/* Another writer comes: the latest writer's unfinished text is a piece of its own. */
void another_writer(ThreadState *writer)
{
	if (last_writer != nullptr && last_writer != writer)
		record_pending(last_writer);
	last_writer = writer;
}

/*
 * Bytes in the buffer past where the recorder last saw it end were put
 * there by the inline macros: recorded now, by the thread that found
 * them.  A buffer emptied unseen (a read of standard input flushes it)
 * is taken as it is.
 */
void find_inline_bytes(const Stamp &before)
{
	char *base = stdout->_IO_write_base, *end = stdout->_IO_write_ptr;

	if (seen_end != nullptr && base == seen_base && end > seen_end) {
		another_writer(nullptr);
		for (const char *text = seen_end; text < end;) {
			const char *feed = static_cast<const char *>(memchr(text, '\n',
			    (size_t)(end - text)));
			size_t piece = feed != nullptr ? (size_t)(feed - text) + 1 : (size_t)(end - text);
			if (piece > pending_bytes)
				piece = pending_bytes;
			record(EV_LINE, stdio_bytes, LINE_INLINE, 0, stamp_now(before), text, piece);
			stdio_bytes += piece;
			text += piece;
		}
	}
	seen_base = base;
	seen_end = end;
}

void note_buffer(void)
{
	seen_base = stdout->_IO_write_base;
	seen_end = stdout->_IO_write_ptr;
}

/* Cuts what one stdio call put in the buffer into pieces; the lock held. */
void note_output(const char *text, size_t length, const Stamp &before)
{
	ThreadState *state = me();

	if (state == nullptr)
		return;
	another_writer(state);
	while (length > 0) {
		const char *feed = static_cast<const char *>(memchr(text, '\n', length));
		size_t piece = feed != nullptr ? (size_t)(feed - text) + 1 : length;
		if (state->pending_length == 0 && feed != nullptr && piece <= pending_bytes) {
			/* A whole line in one call: no copy. */
			record(EV_LINE, stdio_bytes, 0, 0, stamp_now(before), text, piece);
			stdio_bytes += piece;
		} else {
			if (state->pending == nullptr &&
			    (state->pending = static_cast<char *>(malloc(pending_bytes))) == nullptr)
				return;
			size_t room = pending_bytes - state->pending_length;
			if (piece > room)
				piece = room;
			if (state->pending_length == 0)
				state->pending_place = stdio_bytes;
			memcpy(state->pending + state->pending_length, text, piece);
			state->pending_length += (uint32_t)piece;
			stdio_bytes += piece;
			Stamp stamp = stamp_now(before);
			state->pending_order = stamp.order;
			state->pending_time = stamp.time;
			state->pending_cpu_time = stamp.cpu_time;
			/* a line, or one too long cut */
			if (state->pending[state->pending_length - 1] == '\n' ||
			    state->pending_length == pending_bytes)
				record_pending(state);
			else
				last_writer = state;
		}
		text += piece;
		length -= piece;
	}
}

/* Records a direct write of "length" bytes that reached standard output. */
void note_direct(const char *text, size_t length, const Stamp &before)
{
	/* Not waiting on a thread that holds stdout for long: then unlocked. */
	bool locked = ftrylockfile(stdout) == 0;

	find_inline_bytes(before);
	another_writer(nullptr);
	uint64_t place = stdio_bytes - (uint64_t)(stdout->_IO_write_ptr - stdout->_IO_write_base);
	while (length > 0) {
		const char *feed = static_cast<const char *>(memchr(text, '\n', length));
		size_t piece = feed != nullptr ? (size_t)(feed - text) + 1 : length;
		if (piece > pending_bytes)
			piece = pending_bytes;
		record(EV_LINE, place, LINE_DIRECT, 0, stamp_now(before), text, piece);
		text += piece;
		length -= piece;
	}
	if (locked)
		funlockfile(stdout);
}

/* Who writes: the recorded process, a child of it, or nobody to record. */
enum Writer { NOT_RECORDED, RECORDED, CHILD };

Writer writer(bool to_stdout)
{
	if (!to_stdout || !__atomic_load_n(&recording, __ATOMIC_RELAXED) || inside)
		return NOT_RECORDED;
	if (*process_mark == 0 || !in_recorded_process())
		return CHILD;
	return RECORDED;
}

/*
 * Forwards a formatted print; a print to stdout is formatted once (so a
 * conversion the program registered runs once, as untraced), then
 * written with the real fwrite, and what fwrite took is what is noted.
 */
int traced_vprint(FILE *stream, bool checked, int flag, bool via_vprintf,
    const char *format, va_list ap)
{
	char *text;
	int length, result;
	va_list copy;

	Writer who = writer(stream == stdout);
	if (who != RECORDED) {
		if (checked && via_vprintf)
			result = REAL(__vprintf_chk)(flag, format, ap);
		else if (checked)
			result = REAL(__vfprintf_chk)(stream, flag, format, ap);
		else if (via_vprintf)
			result = REAL(vprintf)(format, ap);
		else
			result = REAL(vfprintf)(stream, format, ap);
		if (who == CHILD && result > 0)
			count_child_output((uint64_t)result);
		return result;
	}
	inside = true;
	va_copy(copy, ap);
	length = checked ? __vasprintf_chk(&text, flag, format, copy) : vasprintf(&text, format, copy);
	va_end(copy);
	if (length < 0) {
		/* No room to format it apart (or a bad format): printed unseen, as it would be. */
		inside = false;
		if (errno != ENOMEM)
			return length;
		return checked ? REAL(__vfprintf_chk)(stdout, flag, format, ap) :
		    REAL(vfprintf)(stdout, format, ap);
	}
	if (scheduling && length > 0)
		schedule_output(text, (size_t)length);
	Stamp before = begin_stamp();
	flockfile(stdout);
	find_inline_bytes(before);
	size_t written = REAL(fwrite)(text, 1, (size_t)length, stdout);
	result = written == (size_t)length ? length : -1;
	note_output(text, written, before);
	note_buffer();
	funlockfile(stdout);
	free(text);
	inside = false;
	return result;
}

/* The same for the unformatted writers: the text is known beforehand. */
template <typename Call>
auto traced_write(FILE *stream, const char *text, size_t length,
    const char *suffix, Call call) -> decltype(call())
{
	Writer who = writer(stream == stdout);
	if (who != RECORDED) {
		auto result = call();
		if (who == CHILD)
			count_child_output(length + (suffix != nullptr ? strlen(suffix) : 0));
		return result;
	}
	if (scheduling)
		schedule_output(text, length, suffix);
	inside = true;
	Stamp before = begin_stamp();
	flockfile(stdout);
	find_inline_bytes(before);
	auto result = call();
	note_output(text, length, before);
	if (suffix != nullptr)
		note_output(suffix, strlen(suffix), before);
	note_buffer();
	funlockfile(stdout);
	inside = false;
	return result;
}

template <typename Call>
int traced_byte(FILE *stream, int c, Call call)
{
	char byte = (char)c;

	return traced_write(stream, &byte, 1, nullptr, call);
}

/* A write to a descriptor: recorded when it is standard output. */
template <typename Call>
ssize_t traced_fd_write(int fd, const char *text, Call call)
{
	Writer who = writer(writes_stdout(fd));
	if (who != RECORDED) {
		ssize_t result = call();
		if (who == CHILD && result > 0)
			count_child_output((uint64_t)result);
		return result;
	}
	inside = true;
	Stamp before = begin_stamp();
	ssize_t result = call();
	int saved = errno;
	if (result > 0 && text != nullptr)
		note_direct(text, (size_t)result, before);
	errno = saved;
	inside = false;
	return result;
}

/* A formatted print to a descriptor: formatted once, written whole. */
int traced_vdprint(int fd, bool checked, int flag, const char *format, va_list ap)
{
	char *text;
	int length;
	va_list copy;

	if (writer(writes_stdout(fd)) == NOT_RECORDED) {
		if (checked)
			return REAL(__vdprintf_chk)(fd, flag, format, ap);
		return REAL(vdprintf)(fd, format, ap);
	}
	va_copy(copy, ap);
	inside = true;
	length = checked ? __vasprintf_chk(&text, flag, format, copy) : vasprintf(&text, format, copy);
	inside = false;
	va_end(copy);
	if (length < 0) {
		if (errno != ENOMEM)
			return length;
		return checked ? REAL(__vdprintf_chk)(fd, flag, format, ap) :
		    REAL(vdprintf)(fd, format, ap);
	}
	size_t done = 0;
	while (done < (size_t)length) {
		ssize_t wrote = traced_fd_write(fd, text + done,
		    [&] { return REAL(write)(fd, text + done, (size_t)length - done); });
		if (wrote < 0 && errno == EINTR)
			continue;
		if (wrote <= 0)
			break;
		done += (size_t)wrote;
	}
	free(text);
	return done == (size_t)length ? length : -1;
}

} /* namespace */

namespace recorder {

/*
 * At a thread's end, or the process's, the lock of stdout is only tried:
 * a thread that holds it may be waiting for this one (a join, a fatal
 * signal), and untraced it would not wait.
 */
void flush_pending_line(ThreadState *state)
{
	if (state == nullptr || state->pending_length == 0)
		return;
	bool locked = ftrylockfile(stdout) == 0;
	record_pending(state);
	if (locked)
		funlockfile(stdout);
}

void end_of_output(EventKind reason, bool output_flushed)
{
	bool locked = ftrylockfile(stdout) == 0;
	Stamp before = begin_stamp();

	find_inline_bytes(before);
	another_writer(nullptr);
	record_pending(me());
	uint64_t left = (uint64_t)(stdout->_IO_write_ptr - stdout->_IO_write_base);
	if (!output_flushed && left > 0)
		record(EV_OUTPUT_LOST, stdio_bytes - left, left, reason, stamp_now(before),
		    stdout->_IO_write_base, left < pending_bytes ? left : pending_bytes);
	note_buffer();
	if (locked)
		funlockfile(stdout);
}

} /* namespace recorder */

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

int dprintf(int fd, const char *format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	result = traced_vdprint(fd, false, 0, format, ap);
	va_end(ap);
	return result;
}

int vdprintf(int fd, const char *format, va_list ap)
{
	return traced_vdprint(fd, false, 0, format, ap);
}

int __dprintf_chk(int fd, int flag, const char *format, ...)
{
	va_list ap;
	int result;

	va_start(ap, format);
	result = traced_vdprint(fd, true, flag, format, ap);
	va_end(ap);
	return result;
}

int __vdprintf_chk(int fd, int flag, const char *format, va_list ap)
{
	return traced_vdprint(fd, true, flag, format, ap);
}

int puts(const char *text)
{
	return traced_write(stdout, text, strlen(text), "\n",
	    [&] { return REAL(puts)(text); });
}

int putchar(int c)
{
	return traced_byte(stdout, c, [&] { return REAL(putchar)(c); });
}

int putchar_unlocked(int c)
{
	return traced_byte(stdout, c,
	    [&] { return REAL(putchar_unlocked)(c); });
}

int putc(int c, FILE *stream)
{
	return traced_byte(stream, c, [&] { return REAL(putc)(c, stream); });
}

int putc_unlocked(int c, FILE *stream)
{
	return traced_byte(stream, c,
	    [&] { return REAL(putc_unlocked)(c, stream); });
}

int fputc(int c, FILE *stream)
{
	return traced_byte(stream, c, [&] { return REAL(fputc)(c, stream); });
}

int fputc_unlocked(int c, FILE *stream)
{
	return traced_byte(stream, c,
	    [&] { return REAL(fputc_unlocked)(c, stream); });
}

/* What the inline macros call when the buffer is full (or line-buffered). */
int __overflow(FILE *stream, int c)
{
	if (c == EOF)
		return REAL(__overflow)(stream, c);
	return traced_byte(stream, c, [&] { return REAL(__overflow)(stream, c); });
}

int fputs(const char *text, FILE *stream)
{
	return traced_write(stream, text, strlen(text), nullptr,
	    [&] { return REAL(fputs)(text, stream); });
}

int fputs_unlocked(const char *text, FILE *stream)
{
	return traced_write(stream, text, strlen(text), nullptr,
	    [&] { return REAL(fputs_unlocked)(text, stream); });
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
	return traced_write(stream, static_cast<const char *>(data), size * count,
	    nullptr, [&] { return REAL(fwrite)(data, size, count, stream); });
}

size_t fwrite_unlocked(const void *data, size_t size, size_t count, FILE *stream)
{
	return traced_write(stream, static_cast<const char *>(data), size * count,
	    nullptr, [&] {
		    return REAL(fwrite_unlocked)(data, size, count, stream);
	    });
}

/* A flush: the inline macros' bytes are found before they leave. */
int fflush(FILE *stream)
{
	if (writer(stream == stdout || stream == nullptr) != RECORDED)
		return REAL(fflush)(stream);
	inside = true;
	Stamp before = begin_stamp();
	flockfile(stdout);
	find_inline_bytes(before);
	int result = REAL(fflush)(stream);
	note_buffer();
	funlockfile(stdout);
	inside = false;
	return result;
}

int fflush_unlocked(FILE *stream)
{
	if (writer(stream == stdout) != RECORDED)
		return REAL(fflush_unlocked)(stream);
	inside = true;
	Stamp before = begin_stamp();
	find_inline_bytes(before);
	int result = REAL(fflush_unlocked)(stream);
	note_buffer();
	inside = false;
	return result;
}

ssize_t write(int fd, const void *data, size_t length)
{
	return traced_fd_write(fd, static_cast<const char *>(data),
	    [&] { return REAL(write)(fd, data, length); });
}

ssize_t pwrite(int fd, const void *data, size_t length, off_t offset)
{
	return traced_fd_write(fd, static_cast<const char *>(data),
	    [&] { return REAL(pwrite)(fd, data, length, offset); });
}

ssize_t pwrite64(int fd, const void *data, size_t length, off64_t offset)
{
	return traced_fd_write(fd, static_cast<const char *>(data),
	    [&] { return REAL(pwrite64)(fd, data, length, offset); });
}

/* A vector's pieces gathered for the record, as far as the write went. */
ssize_t writev(int fd, const struct iovec *vector, int count)
{
	if (writer(writes_stdout(fd)) == NOT_RECORDED)
		return REAL(writev)(fd, vector, count);
	size_t all = 0;
	for (int i = 0; i < count; i++)
		all += vector[i].iov_len;
	char *joined = static_cast<char *>(malloc(all > 0 ? all : 1));
	if (joined != nullptr) {
		size_t at = 0;
		for (int i = 0; i < count; i++) {
			memcpy(joined + at, vector[i].iov_base, vector[i].iov_len);
			at += vector[i].iov_len;
		}
	}
	ssize_t result = traced_fd_write(fd, joined, [&] { return REAL(writev)(fd, vector, count); });
	free(joined);
	return result;
}

/* A copy closed is no standard output any more: its number may be reused for a file. */
int close(int fd)
{
	if (fd != STDOUT_FILENO && writes_stdout(fd))
		mark_fd(fd, false);
	return REAL(close)(fd);
}

/* Copies of standard output are standard output too. */
int dup(int fd)
{
	int copy = REAL(dup)(fd);

	if (copy >= 0)
		mark_fd(copy, writes_stdout(fd));
	return copy;
}

int dup2(int fd, int target)
{
	int copy = REAL(dup2)(fd, target);

	if (copy >= 0 && copy != fd)
		mark_fd(copy, writes_stdout(fd));
	return copy;
}

int dup3(int fd, int target, int flags)
{
	int copy = REAL(dup3)(fd, target, flags);

	if (copy >= 0)
		mark_fd(copy, writes_stdout(fd));
	return copy;
}

} /* extern "C" */
