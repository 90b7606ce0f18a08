#include "views/view_format.h"

#include "reader/saved_run.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string format(const char *pattern, ...)
{
	va_list ap, again;

	va_start(ap, pattern);
	va_copy(again, ap);
	int length = vsnprintf(nullptr, 0, pattern, ap);
	va_end(ap);
	std::string text(length > 0 ? (size_t)length : 0, '\0');
	if (length > 0)
		vsnprintf(&text[0], text.size() + 1, pattern, again);
	va_end(again);
	return text;
}

std::string counted(long long count, const char *one, const char *many)
{
	return format("%lld %s", count, count == 1 ? one : many);
}

std::string escaped(const std::string &bytes, bool keep_high)
{
	std::string text;

	for (unsigned char c : bytes) {
		switch (c) {
		case '\n': text += "\\n"; break;
		case '\t': text += "\\t"; break;
		case '\r': text += "\\r"; break;
		case '"': text += "\\\""; break;
		case '\\': text += "\\\\"; break;
		default:
			if (c < 0x20 || c == 0x7f || (c > 0x7f && !keep_high))
				text += format("\\x%02x", c);
			else
				text += (char)c;
		}
	}
	return text;
}

static bool valid_utf8(const std::string &bytes)
{
	size_t i = 0;

	while (i < bytes.size()) {
		unsigned char c = (unsigned char)bytes[i];
		size_t more;
		if (c < 0x80)
			more = 0;
		else if (c >= 0xc2 && c < 0xe0)
			more = 1;
		else if (c >= 0xe0 && c < 0xf0)
			more = 2;
		else if (c >= 0xf0 && c < 0xf5)
			more = 3;
		else
			return false;
		for (size_t k = 1; k <= more; k++)
			if (i + k >= bytes.size() || ((unsigned char)bytes[i + k] & 0xc0) != 0x80)
				return false;
		/* No overlong forms, no surrogates, nothing past U+10FFFF. */
		unsigned char second = more > 0 ? (unsigned char)bytes[i + 1] : 0;
		if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) ||
		    (c == 0xf0 && second < 0x90) || (c == 0xf4 && second >= 0x90))
			return false;
		i += more + 1;
	}
	return true;
}

std::string as_utf8(const std::string &bytes)
{
	return valid_utf8(bytes) ? bytes : bytes_as_characters(bytes);
}

std::string signal_text(int signal)
{
	const char *name = sigabbrev_np(signal);
	const char *description = strsignal(signal);

	if (name == nullptr)
		return format("signal %d", signal);
	return format("signal %d (SIG%s, %s)", signal, name, description);
}
