// Reading worksheet rows and shared strings straight from their markup, without building
// an XML document of each. Only elements of plain markup are read here; the workbook
// reader hands every other one to the XML parser.
//
// Plain markup is elements whose names are ASCII letters, digits and "_:.-", attributes of
// one "=" in double or single quotes separated by blanks, and text without "&", carriage
// returns or NUL bytes, with no comments, CDATA sections or processing instructions. For
// such markup the readers below find exactly what the XML parser would read as each
// element's own text (white space alone between tags is no text to it either). Each
// answers the length of the element's text that `x` starts with, up to the end of its
// closing tag, or 0 for any other markup (well formed or not), which is then the XML
// parser's to read or refuse.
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

// The cells (elements of local name "c" directly inside the root) of a <row>, in document
// order. A cell whose <v> or inline <t> holds text in more than one run (around an
// element) is not plain.
size_t readPlainRow(std::string_view x, std::vector<PlainCell>& cells);

// The pieces of text of an <si> in the order they make its string: the text directly
// inside its first <t>, then that directly inside the first <t> of each of its <r>.
size_t readPlainSharedString(std::string_view x, std::vector<std::string_view>& pieces);

}  // namespace mivak::records
