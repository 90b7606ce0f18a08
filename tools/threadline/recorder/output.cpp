/*
 * The output interposers of libthreadline.so: every call that writes to
 * standard output through stdio, formatted or not.  A line is recorded
 * when its line feed is written, inside the stream's own lock, so the
 * lines' orders are exactly those of their places in the output.  Text
 * without a line feed waits in the thread's state for the rest of its
 * line, or for the thread's end.
 */
/*
 * With optimisation, glibc's headers give putchar, vprintf and a few
 * others inline bodies; this file defines the real symbols instead.
 */
#ifndef __NO_INLINE__
#define __NO_INLINE__ 1
#endif
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "recorder/recorder.h"

extern "C" {
int __printf_chk(int flag, const char *format, ...);
int __fprintf_chk(FILE *stream, int flag, const char *format, ...);
int __vprintf_chk(int flag, const char *format, va_list ap);
int __vfprintf_chk(FILE *stream, int flag, const char *format, va_list ap);
int __vasprintf_chk(char **text, int flag, const char *format, va_list ap);
}

using namespace recorder;

namespace {

/*
 * The places in the output of the lines a call completes, taken as a
 * block inside the lock of stdout, and their records written there, but
 * with the CPU time read before: nothing slow is done inside the lock,
 * and threads printing at once wait no longer on each other than
 * untraced.
 */
void finish_line_stamp(Stamp &stamp, const char *text, size_t length, const char *suffix = nullptr)
{
	ThreadState *state = me();
	size_t all = length + (suffix != nullptr ? strlen(suffix) : 0);
	uint64_t records = 0;

	for (const char *at = text; (at = static_cast<const char *>(
	    memchr(at, '\n', length - (size_t)(at - text)))) != nullptr; at++)
		records++;
	if (suffix != nullptr && strchr(suffix, '\n') != nullptr)
		records++;
	/* A line too long is cut where the pending text fills up: room for each cut. */
	if (state != nullptr && state->pending_length + all >= pending_bytes)
		records += (state->pending_length + all) / pending_bytes;
	if (records > 0)
		finish_stamp(stamp, records);
}

/* Cuts what one call wrote into lines; "stamp" the next of the block taken. */
void note_output(const char *text, size_t length, Stamp &stamp)
{
	ThreadState *state = me();

	if (state == nullptr)
		return;
	while (length > 0) {
		const char *feed = static_cast<const char *>(memchr(text, '\n', length));
		size_t piece = feed != nullptr ? (size_t)(feed - text) + 1 : length;
		if (state->pending_length == 0 && feed != nullptr && piece <= pending_bytes) {
			/* A whole line in one call: no copy. */
			record(EV_LINE, 0, 0, 0, stamp, text, piece);
			stamp.order++;
		} else {
			if (state->pending == nullptr &&
			    (state->pending = static_cast<char *>(malloc(pending_bytes))) == nullptr)
				return;
			size_t room = pending_bytes - state->pending_length;
			if (piece > room)
				piece = room;
			memcpy(state->pending + state->pending_length, text, piece);
			state->pending_length += (uint32_t)piece;
			if (state->pending[state->pending_length - 1] == '\n' ||
			    state->pending_length == pending_bytes) {
				/* a line, or one too long cut */
				flush_pending_line(state, stamp);
				stamp.order++;
			}
		}
		text += piece;
		length -= piece;
	}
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

	if (!active() || stream != stdout || !in_recorded_process()) {
		if (checked && via_vprintf)
			return REAL(__vprintf_chk)(flag, format, ap);
		if (checked)
			return REAL(__vfprintf_chk)(stream, flag, format, ap);
		if (via_vprintf)
			return REAL(vprintf)(format, ap);
		return REAL(vfprintf)(stream, format, ap);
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
	Stamp stamp = begin_stamp();
	flockfile(stdout);
	size_t written = REAL(fwrite)(text, 1, (size_t)length, stdout);
	result = written == (size_t)length ? length : -1;
	if (written > 0) {
		finish_line_stamp(stamp, text, written);
		note_output(text, written, stamp);
	}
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
	if (!active() || stream != stdout || !in_recorded_process())
		return call();
	inside = true;
	Stamp stamp = begin_stamp();
	flockfile(stdout);
	auto result = call();
	finish_line_stamp(stamp, text, length, suffix);
	note_output(text, length, stamp);
	if (suffix != nullptr)
		note_output(suffix, strlen(suffix), stamp);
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

} /* extern "C" */
