// The cells of a worksheet row of plain markup, read in one pass over its text. A row
// parsed into a document of its own costs a node and a string for every tag; this reader
// keeps views into the text and builds nothing. Where the markup is anything but plain,
// it gives up rather than guess, and the XML parser reads the row.
#include "records/workbook_plain_row.h"

#include <array>
#include <cstddef>

namespace mivak::records {
namespace {

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) {
  return nameStart(c) || (c >= '0' && c <= '9') || c == ':' || c == '.' || c == '-';
}

std::string_view localName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The name at x[i], or "" when none starts there.
std::string_view nameAt(std::string_view x, size_t i) {
  if (i >= x.size() || !nameStart(x[i])) return {};
  size_t e = i + 1;
  while (e < x.size() && nameChar(x[e])) ++e;
  return x.substr(i, e - i);
}

// Text the parser takes as it is: no reference to expand, no line end to normalise and no
// NUL byte, at which its strings would end.
bool plainText(std::string_view s) {
  for (char c : s) {
    if (c == '&' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// An attribute value the parser takes as it is: besides the above, no blank it would turn
// into a space and no angle bracket.
bool plainAttribute(std::string_view s) {
  for (char c : s) {
    if (c == '&' || c == '\r' || c == '\0' || c == '\n' || c == '\t' || c == '<' || c == '>') return false;
  }
  return true;
}

// The parser keeps no text that is white space alone.
bool blankOnly(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n') return false;
  }
  return true;
}

// What an open element is to the reader.
enum class Role : unsigned char { kOther, kRow, kCell, kValue, kInline, kInlineText };

// Deeper rows than this are not plain: a cell's text lies four elements down.
constexpr size_t kMaxDepth = 32;

}  // namespace

size_t readPlainRow(std::string_view x, std::vector<PlainCell>& cells) {
  cells.clear();
  struct Open {
    std::string_view name;
    Role role;
  };
  std::array<Open, kMaxDepth> open;
  size_t depth = 0;
  PlainCell cell;
  // Within the current cell: whether its first <v> and <is>, and the first <t> of that
  // <is>, were met, and whether a text of the two read was set.
  bool valueSeen = false, inlineSeen = false, inlineTextSeen = false, valueSet = false, inlineTextSet = false;

  size_t i = 0;
  const size_t n = x.size();
  while (i < n) {
    if (x[i] != '<') {
      size_t e = x.find('<', i);
      if (e == std::string_view::npos || depth == 0) return 0;
      std::string_view run = x.substr(i, e - i);
      if (!plainText(run)) return 0;
      const Role role = open[depth - 1].role;
      if ((role == Role::kValue || role == Role::kInlineText) && !blankOnly(run)) {
        bool& set = role == Role::kValue ? valueSet : inlineTextSet;
        if (set) return 0;  // runs around an element: the parser joins them
        set = true;
        (role == Role::kValue ? cell.value : cell.inlineText) = run;
      }
      i = e;
      continue;
    }
    if (i + 1 < n && x[i + 1] == '/') {
      std::string_view name = nameAt(x, i + 2);
      size_t end = i + 2 + name.size();
      if (depth == 0 || name.empty() || name != open[depth - 1].name || end >= n || x[end] != '>') return 0;
      if (open[--depth].role == Role::kCell) cells.push_back(cell);
      i = end + 1;
      if (depth == 0) return i;
      continue;
    }

    std::string_view name = nameAt(x, i + 1);
    if (name.empty() || depth == kMaxDepth) return 0;
    if (depth == 0 && i != 0) return 0;
    const std::string_view local = localName(name);
    Role role = Role::kOther;
    if (depth == 0) {
      role = Role::kRow;
    } else {
      const Role parent = open[depth - 1].role;
      if (parent == Role::kRow && local == "c") {
        role = Role::kCell;
        cell = PlainCell{};
        valueSeen = inlineSeen = inlineTextSeen = valueSet = inlineTextSet = false;
      } else if (parent == Role::kCell && local == "v" && !valueSeen) {
        role = Role::kValue;
        valueSeen = true;
      } else if (parent == Role::kCell && local == "is" && !inlineSeen) {
        role = Role::kInline;
        inlineSeen = true;
      } else if (parent == Role::kInline && local == "t" && !inlineTextSeen) {
        role = Role::kInlineText;
        inlineTextSeen = true;
      }
    }
    bool refSeen = false, typeSeen = false;
    size_t k = i + 1 + name.size();
    bool selfClosing = false;
    for (;;) {
      if (k >= n) return 0;
      if (x[k] == '>') {
        ++k;
        break;
      }
      if (x[k] == '/') {
        if (k + 1 >= n || x[k + 1] != '>') return 0;
        k += 2;
        selfClosing = true;
        break;
      }
      // An attribute follows at least one blank.
      if (x[k] != ' ') return 0;
      while (k < n && x[k] == ' ') ++k;
      if (k < n && (x[k] == '>' || x[k] == '/')) continue;
      std::string_view attr = nameAt(x, k);
      k += attr.size();
      if (attr.empty() || k + 1 >= n || x[k] != '=' || (x[k + 1] != '"' && x[k + 1] != '\'')) return 0;
      const char quote = x[k + 1];
      size_t close = x.find(quote, k + 2);
      if (close == std::string_view::npos) return 0;
      std::string_view value = x.substr(k + 2, close - (k + 2));
      if (!plainAttribute(value)) return 0;
      k = close + 1;
      if (role == Role::kCell && attr == "r" && !refSeen) {
        cell.ref = value;
        refSeen = true;
      } else if (role == Role::kCell && attr == "t" && !typeSeen) {
        cell.type = value;
        typeSeen = true;
      }
    }
    i = k;
    if (selfClosing) {
      if (role == Role::kCell) cells.push_back(cell);
      if (depth == 0) return i;
      continue;
    }
    open[depth++] = Open{name, role};
  }
  return 0;
}

}  // namespace mivak::records
