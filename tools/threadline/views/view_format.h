#ifndef VIEW_FORMAT_H
#define VIEW_FORMAT_H

/* Small helpers that the views share for their words and numbers. */
#include <cstdint>
#include <string>
#include <vector>

#include <cstdarg>
#include <cstdio>

/* printf into a string. */
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

/*
 * printf's own text for pattern, appended to text, with the numbers of
 * "%.Nf" made without printf's arbitrary precision: the views print
 * tens of thousands of them, and each costs printf a division of big
 * numbers.  The same bytes as vsnprintf for every pattern it takes:
 * conversions d i u x c s f g and %, with flags, width and precision,
 * and the length modifiers l, ll and z.
 */
void append_vformat(std::string &text, const char *pattern, va_list arguments);

/* fprintf to out by append_vformat. */
void print(FILE *out, const char *pattern, ...) __attribute__((format(printf, 2, 3)));

/* Nanoseconds as microseconds. */
inline double micro(uint64_t nanoseconds)
{
	return (double)nanoseconds / 1000.0;
}

/* Nanoseconds as milliseconds. */
inline double milli(uint64_t nanoseconds)
{
	return (double)nanoseconds / 1e6;
}

/* "1 mutex", "2 mutexes": COUNT and the word, singular or plural. */
std::string counted(long long count, const char *one, const char *many);

/* Ascending numbers as ranges: "0-3, 7, 9-10". */
template <typename Number>
std::string ranges(const std::vector<Number> &numbers)
{
	std::string text;

	for (size_t i = 0; i < numbers.size();) {
		size_t last = i;
		while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
			last++;
		if (!text.empty())
			text += ", ";
		text += std::to_string(numbers[i]);
		if (last > i)
			text += "-" + std::to_string(numbers[last]);
		i = last + 1;
	}
	return text;
}

/*
 * The bytes as C writes them in a string: \n, \t, \r, \\, \", other
 * control bytes as \xNN, and so the bytes past 0x7e unless keep_high.
 */
std::string escaped(const std::string &bytes, bool keep_high = false);

/* The bytes as UTF-8: as they are when they are UTF-8 already, else
   each byte taken as a Latin-1 character (0xB0, the degree sign). */
std::string as_utf8(const std::string &bytes);

/* The same without a copy: bytes themselves, or their conversion, made in converted. */
const std::string &as_utf8(const std::string &bytes, std::string &converted);

/* "Segmentation fault" for 11, or "signal N". */
std::string signal_text(int signal);

#endif
