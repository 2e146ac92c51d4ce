// Reading the cells of one worksheet <row> straight from its markup, without building an
// XML document of it. Only rows of plain markup are read here; the worksheet reader hands
// every other row to the XML parser.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace mivak::records {

// One <c> element of a row, as views into the row's markup.
struct PlainCell {
  std::string_view ref;         // the first attribute named "r", "" when none
  std::string_view type;        // the first attribute named "t", "" when none
  std::string_view value;       // the text directly inside the cell's first <v>
  std::string_view inlineText;  // the text directly inside the first <t> of its first <is>
};

// The cells (elements of local name "c" directly inside the root), in document order, of
// the row element that `x` starts with, and the length of that element's text up to the
// end of its closing tag. Plain
// markup is elements whose names are ASCII letters, digits and "_:.-", attributes of one
// "=" in double or single quotes separated by blanks, and text without "&", carriage
// returns or NUL bytes, with no comments, CDATA sections or processing instructions and at
// most one run of text that is not all white space in each element read. For such markup
// the views hold exactly what the XML parser would read as each element's own text
// (white space alone between tags is no text to it either). 0 for any other markup (well
// formed or not), which is then the XML parser's to read or refuse.
size_t readPlainRow(std::string_view x, std::vector<PlainCell>& cells);

}  // namespace mivak::records
