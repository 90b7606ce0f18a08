#ifndef SVG_TEXT_H
#define SVG_TEXT_H

/* Text in the picture: escaped for XML, measured, wrapped. */
#include <string>
#include <vector>

/* Text for XML: escaped, as UTF-8, control characters as their pictures. */
std::string xml_text(const std::string &bytes);

/*
 * About how wide UTF-8 text is drawn in DejaVu Sans, in pixels, a little
 * more rather than less: SVG has no way to measure text, and a line
 * that is too long is cut at the picture's edge.
 */
double text_width(const std::string &text, double font_size, bool bold);

/*
 * The text cut at blanks into lines that fit WIDTH pixels at the font
 * size; a word too long for a line is cut where the line ends.
 */
std::vector<std::string> wrap(const std::string &bytes, double font_size, double width,
    bool bold = false);

/* The text in one line of WIDTH pixels: cut, with "…", if it is wider. */
std::string fitted(const std::string &bytes, double width, double font_size, bool bold = false);

#endif
