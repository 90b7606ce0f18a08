/*
 * Prepares text for the SVG picture: escapes it for XML, estimates its width from a rough table of
 * character widths, and cuts it to a number of pixels. Escaping and cutting first pass their bytes
 * through as_utf8, so their loops can rely on well-formed UTF-8. fitted takes the first line that
 * wrap makes, and both measure with text_width. Both return unescaped text, so xml_text belongs
 * after them: escaped earlier, an entity could be cut in two.
 */
#include "views/svg_text.h"

#include "views/view_format.h"

std::string xml_text(const std::string &bytes)
{
	std::string converted, out;
	const std::string &text = as_utf8(bytes, converted);
	size_t plain = 0;

	out.reserve(text.size() + 16);
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char c = (unsigned char)text[i];
		if ((c >= 0x20 || c == '\t' || c == '\n') && c != '&' && c != '<' && c != '>' &&
		    c != '"' && c != '\'')
			continue;
		// Copies the unescaped stretch in one go: for "a<b" the "a" goes out at i = 1, and the
		// append after the loop adds the "b".
		out.append(text, plain, i - plain);
		plain = i + 1;
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\'': out += "&apos;"; break;
		default:
			/* U+2400 + c: the picture of the control character */
			out += (char)0xe2;
			out += (char)0x90;
			// c is below 0x20 here, so this stays a continuation byte: 0x1b gives e2 90 9b,
			// U+241B.
			out += (char)(0x80 + c);
			break;
		}
	}
	out.append(text, plain, std::string::npos);
	return out;
}

double text_width(const std::string &text, double font_size, bool bold)
{
	double ems = 0;

	for (unsigned char c : text) {
		// Continuation bytes add nothing, so a character counts once, by its lead byte.
		if ((c & 0xc0) == 0x80)
			continue;
		if (c == ' ' || c == 'i' || c == 'l' || c == 'j' || c == '.' || c == ',' ||
		    c == ':' || c == ';' || c == '|' || c == '\'' || c == '!' || c == 'I')
			ems += 0.34;
		else if (c == 'f' || c == 't' || c == 'r' || c == '(' || c == ')' || c == '-')
			ems += 0.45;
		else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '@' || c == '%')
			ems += 1.0;
		else if (c >= 'A' && c <= 'Z')
			ems += 0.78;
		else if (c < 0x80)
			ems += 0.66;
		else
			ems += 0.9;
	}
	return ems * font_size * (bold ? 1.12 : 1.0);
}

std::vector<std::string> wrap(const std::string &bytes, double font_size, double width,
    bool bold)
{
	std::string text = as_utf8(bytes);
	std::vector<std::string> lines;
	std::string line;
	size_t at = 0;

	auto fits = [&](const std::string &candidate) {
		return text_width(candidate, font_size, bold) <= width;
	};
	while (at < text.size()) {
		size_t blank = text.find(' ', at);
		std::string word = text.substr(at, blank == std::string::npos ? std::string::npos :
		    blank - at);
		at = blank == std::string::npos ? text.size() : blank + 1;
		std::string joined = line.empty() ? word : line + " " + word;
		if (fits(joined)) {
			line = joined;
			continue;
		}
		if (!line.empty())
			lines.push_back(line);
		line.clear();
		/* A word wider than a line: as many characters as fit, and on. */
		while (!fits(word)) {
			// cut is the end of the last character known to fit. The first one is taken however
			// wide it is, so that word shrinks on each pass and the loop ends.
			size_t cut = 0;
			for (;;) {
				size_t next = cut + 1;
				while (next < word.size() && ((unsigned char)word[next] & 0xc0) == 0x80)
					next++;
				if (cut > 0 && !fits(word.substr(0, next)))
					break;
				cut = next;
			}
			lines.push_back(word.substr(0, cut));
			word = word.substr(cut);
		}
		line = word;
	}
	// Empty text still gives one empty line, so lines.front() in fitted has something to return.
	if (!line.empty() || lines.empty())
		lines.push_back(line);
	return lines;
}

std::string fitted(const std::string &bytes, double width, double font_size, bool bold)
{
	const std::string ellipsis = "\xe2\x80\xa6";
	std::string text = as_utf8(bytes);

	if (text_width(text, font_size, bold) <= width)
		return text;
	double room = width - text_width(ellipsis, font_size, bold);
	std::vector<std::string> lines = wrap(text, font_size, room > 0 ? room : 1, bold);
	return lines.front() + ellipsis;
}
