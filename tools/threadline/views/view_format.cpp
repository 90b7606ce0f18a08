/*
 * Makes the words and numbers of the views. format and print hand their arguments to
 * append_vformat, which copies literal stretches, rebuilds each conversion in a small buffer and
 * passes it to append_conversion. That makes the common simple cases by hand and leaves the others
 * to snprintf. These functions draw on one argument list, so each argument must be taken once, in
 * the pattern's order and with its exact type. The remaining functions escape bytes, bring them to
 * UTF-8 and name signals.
 */
#include "views/view_format.h"

#include "reader/saved_run.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace {

/*
 * value to decimals places, rounded as printf rounds: to the nearest,
 * and a tie to even, of the exact binary value.  false where that needs
 * more than a double's product (a value near a tie, a large one, not a
 * number), for printf to do.
 */
bool append_fixed(std::string &text, double value, int decimals)
{
	static const double scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

	if (decimals < 0 || decimals > 6 || !std::isfinite(value))
		return false;
	double size = std::fabs(value) * scales[decimals];
	/* Below 2^32, the product is within 1e-6 of the exact one. */
	if (size >= 4294967296.0)
		return false;
	double whole = std::floor(size);
	double part = size - whole;
	// So near a tie the product's own error could choose the wrong side. 0.125 to two places gives
	// 12.5, a part of 0.5, and is left to printf.
	if (std::fabs(part - 0.5) < 1e-5)
		return false;
	uint64_t digits = (uint64_t)whole + (part > 0.5 ? 1 : 0);
	char field[32];
	int at = (int)sizeof field;
	// The field is filled from its right end. 0.049 to two places is 4.9, rounded to 5: the loop
	// writes "5" and "0", then come the point and, from the do loop, the "0" before it, making
	// "0.05".
	for (int i = 0; i < decimals; i++) {
		field[--at] = (char)('0' + digits % 10);
		digits /= 10;
	}
	if (decimals > 0)
		field[--at] = '.';
	do {
		field[--at] = (char)('0' + digits % 10);
		digits /= 10;
	} while (digits > 0);
	// signbit and not value < 0, because printf writes the sign of a negative zero too.
	if (std::signbit(value))
		field[--at] = '-';
	text.append(field + at, sizeof field - (size_t)at);
	return true;
}

/* One conversion, spec[0..length) such as "%-5zu", by snprintf itself. */
template <typename Value>
void append_one(std::string &text, const char *spec, size_t length, Value value)
{
	char pattern[64], field[512];

	if (length >= sizeof pattern)
		length = sizeof pattern - 1;
	memcpy(pattern, spec, length);
	pattern[length] = '\0';
	int made = snprintf(field, sizeof field, pattern, value);
	if (made < 0)
		return;
	if ((size_t)made < sizeof field) {
		text.append(field, (size_t)made);
		return;
	}
	// made is the full length needed, even when field was too short. The extra byte is for
	// snprintf's terminating zero, which the append leaves out.
	std::string longer((size_t)made + 1, '\0');
	snprintf(&longer[0], longer.size(), pattern, value);
	text.append(longer, 0, (size_t)made);
}

/*
 * The integer conversions d i u x X o, with their length modifier (0,
 * 'l', 'L' for ll, 'z'); simple if spec has no flag, width or precision.
 */
void append_integer(std::string &text, const char *spec, size_t length, bool simple,
    char modifier, char conversion, va_list &arguments)
{
	bool is_signed = conversion == 'd' || conversion == 'i';

	if (simple && (is_signed || conversion == 'u')) {	/* "%d", "%zu", "%llu" */
		unsigned long long value;
		bool negative = false;
		if (is_signed) {
			long long number = modifier == 'z' ? (long long)va_arg(arguments, ssize_t) :
			    modifier == 'L' ? va_arg(arguments, long long) :
			    modifier == 'l' ? (long long)va_arg(arguments, long) :
			    (long long)va_arg(arguments, int);
			negative = number < 0;
			// Negated as unsigned, since the smallest long long has no positive counterpart.
			value = negative ? 0ull - (unsigned long long)number : (unsigned long long)number;
		} else {
			value = modifier == 'z' ? (unsigned long long)va_arg(arguments, size_t) :
			    modifier == 'L' ? va_arg(arguments, unsigned long long) :
			    modifier == 'l' ? (unsigned long long)va_arg(arguments, unsigned long) :
			    (unsigned long long)va_arg(arguments, unsigned);
		}
		char field[24];
		int at = (int)sizeof field;
		do {
			field[--at] = (char)('0' + value % 10);
			value /= 10;
		} while (value > 0);
		if (negative)
			field[--at] = '-';
		text.append(field + at, sizeof field - (size_t)at);
		return;
	}
	// snprintf does the rest: x, X, o and whatever has a flag, width or precision. The type taken
	// must match the modifier, or this argument and those after it would be misread.
	if (modifier == 'z')
		is_signed ? append_one(text, spec, length, va_arg(arguments, ssize_t)) :
		    append_one(text, spec, length, va_arg(arguments, size_t));
	else if (modifier == 'L')
		is_signed ? append_one(text, spec, length, va_arg(arguments, long long)) :
		    append_one(text, spec, length, va_arg(arguments, unsigned long long));
	else if (modifier == 'l')
		is_signed ? append_one(text, spec, length, va_arg(arguments, long)) :
		    append_one(text, spec, length, va_arg(arguments, unsigned long));
	else
		is_signed ? append_one(text, spec, length, va_arg(arguments, int)) :
		    append_one(text, spec, length, va_arg(arguments, unsigned));
}

/* One conversion, as rebuilt by append_vformat: its argument taken from arguments. */
void append_conversion(std::string &text, const char *spec, size_t length, bool plain,
    int precision, char modifier, char conversion, va_list &arguments)
{
	// arguments is a reference, so what is taken here stays taken when the caller goes on to the
	// next conversion.
	switch (conversion) {
	case '%':
		text += '%';
		break;
	case 's': {
		const char *string = va_arg(arguments, const char *);
		// A length of 2 is a bare "%s", which needs no formatting. A null pointer must not reach
		// +=, so it goes to snprintf.
		if (length == 2 && string != nullptr)
			text += string;
		else
			append_one(text, spec, length, string);
		break;
	}
	case 'c':
		append_one(text, spec, length, va_arg(arguments, int));
		break;
	case 'p':
		append_one(text, spec, length, va_arg(arguments, void *));
		break;
	case 'f': {
		double value = va_arg(arguments, double);
		// Without a precision, printf uses six places. append_fixed adds nothing when it returns
		// false, so the fallback starts from unchanged text.
		if (!plain || !append_fixed(text, value, precision < 0 ? 6 : precision))
			append_one(text, spec, length, value);
		break;
	}
	case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
		append_one(text, spec, length, va_arg(arguments, double));
		break;
	case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
		// For integers a precision is a least number of digits, which the short way does not
		// handle.
		append_integer(text, spec, length, plain && precision < 0, modifier, conversion,
		    arguments);
		break;
	default:	/* none that the format check lets by */
		text.append(spec, length);
		break;
	}
}

} /* namespace */

void append_vformat(std::string &text, const char *pattern, va_list arguments)
{
	va_list rest;

	// Besides leaving the caller's list alone, the copy is a true va_list object that can be
	// passed by reference; where va_list is an array, the parameter is only a pointer.
	va_copy(rest, arguments);
	for (const char *at = pattern; *at != '\0';) {
		if (*at != '%') {
			const char *next = strchr(at, '%');
			size_t plain = next != nullptr ? (size_t)(next - at) : strlen(at);
			text.append(at, plain);
			at += plain;
			continue;
		}
		/* The conversion rebuilt in spec, a width or precision of '*' as its number. */
		char spec[64];
		size_t length = 0;
		bool plain = true;
		spec[length++] = *at++;
		// strchr also finds the terminating zero, hence the first test. The bound on length keeps
		// a long row of flags from filling spec.
		while (*at != '\0' && strchr("-+ #0", *at) != nullptr && length < 8) {
			spec[length++] = *at++;
			plain = false;
		}
		int width = -1, precision = -1;
		if (*at == '*') {
			width = va_arg(rest, int);
			// As in C, a negative width given by '*' means left alignment: -5 becomes "%-5".
			if (width < 0) {
				spec[length++] = '-';
				width = -width;
			}
			at++;
		} else if (*at >= '0' && *at <= '9') {
			for (width = 0; *at >= '0' && *at <= '9'; at++)
				width = width * 10 + (*at - '0');
		}
		if (*at == '.') {
			at++;
			if (*at == '*') {
				// A negative precision given by '*' counts as none: it is left out of spec below.
				precision = va_arg(rest, int);
				at++;
			} else {
				// A point without digits means precision 0, as in "%.f".
				for (precision = 0; *at >= '0' && *at <= '9'; at++)
					precision = precision * 10 + (*at - '0');
			}
		}
		char modifier = 0;
		if (*at == 'z' || *at == 'l') {
			modifier = *at++;
			if (modifier == 'l' && *at == 'l') {
				modifier = 'L';
				at++;
			}
		}
		char conversion = *at;
		if (conversion == '\0')
			break;
		at++;
		// Padding is left to snprintf, so a width ends plain; a precision does not, as
		// append_fixed can honour it. "%*.3f" with 12 is rebuilt as "%12.3f".
		if (width >= 0) {
			length += (size_t)snprintf(spec + length, 16, "%d", width);
			plain = false;
		}
		if (precision >= 0)
			length += (size_t)snprintf(spec + length, 16, ".%d", precision);
		if (modifier == 'L') {
			spec[length++] = 'l';
			spec[length++] = 'l';
		} else if (modifier != 0) {
			spec[length++] = modifier;
		}
		spec[length++] = conversion;
		spec[length] = '\0';
		append_conversion(text, spec, length, plain, precision, modifier, conversion, rest);
	}
	va_end(rest);
}

std::string format(const char *pattern, ...)
{
	va_list arguments;
	std::string text;

	va_start(arguments, pattern);
	append_vformat(text, pattern, arguments);
	va_end(arguments);
	return text;
}

void print(FILE *out, const char *pattern, ...)
{
	/* Kept from call to call: its room is made once. */
	static thread_local std::string text;
	va_list arguments;

	text.clear();
	va_start(arguments, pattern);
	append_vformat(text, pattern, arguments);
	va_end(arguments);
	// Written by length, so a zero byte made by "%c" does not end the output early.
	fwrite(text.data(), 1, text.size(), out);
}

std::string counted(long long count, const char *one, const char *many)
{
	return format("%lld %s", count, count == 1 ? one : many);
}

std::string escaped(const std::string &bytes, bool keep_high)
{
	std::string text;

	// Taken as unsigned, so that bytes past 0x7f do not turn negative and pass for control
	// characters.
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

// Whether the whole string is well-formed UTF-8. One bad sequence makes it false, and as_utf8 then
// converts all the bytes; an empty string is valid.
static bool valid_utf8(const std::string &bytes)
{
	size_t i = 0;

	while (i < bytes.size()) {
		unsigned char c = (unsigned char)bytes[i];
		size_t more;
		// 0x80 to 0xbf cannot begin a character, 0xc0 and 0xc1 would only begin overlong forms,
		// and 0xf5 and up would pass U+10FFFF.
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
		// The second byte decides: ed a0 80 would be the surrogate U+D800, and f4 90 80 80 would
		// be U+110000.
		if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second >= 0xa0) ||
		    (c == 0xf0 && second < 0x90) || (c == 0xf4 && second >= 0x90))
			return false;
		i += more + 1;
	}
	return true;
}

// The result refers to one of the two arguments, so both must outlive its use. converted is
// written only when bytes is not valid UTF-8.
const std::string &as_utf8(const std::string &bytes, std::string &converted)
{
	return valid_utf8(bytes) ? bytes : (converted = bytes_as_characters(bytes));
}

std::string as_utf8(const std::string &bytes)
{
	std::string converted;

	return as_utf8(bytes, converted);
}

std::string signal_text(int signal)
{
	const char *name = sigabbrev_np(signal);
	const char *description = strsignal(signal);

	// Numbers without an abbreviation, such as real-time signals, get the number alone. Signal 11
	// on Linux reads "signal 11 (SIGSEGV, Segmentation fault)" in the C locale.
	if (name == nullptr)
		return format("signal %d", signal);
	return format("signal %d (SIG%s, %s)", signal, name, description);
}
