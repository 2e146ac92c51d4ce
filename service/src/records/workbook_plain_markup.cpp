// Rows and shared strings of plain markup, read in one pass over their text. An element
// parsed into a document of its own costs a node and a string for every tag and a copy of
// its text; these readers keep views into the text and build nothing. Where the markup is
// anything but plain, they give up rather than guess, and the XML parser reads it.
#include "records/workbook_plain_markup.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mivak::records {
namespace {

// Byte classes of plain markup, looked up for every byte of a row.
enum : unsigned char { kNameStart = 1, kName = 2, kTextEnd = 4 };
constexpr auto kClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart | kName;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart | kName;
  t['_'] = kNameStart | kName;
  for (int c = '0'; c <= '9'; ++c) t[c] = kName;
  t[':'] = t['.'] = t['-'] = kName;
  // A run of text ends at a tag; a reference, a carriage return or a NUL byte makes it
  // other than plain.
  t['<'] = t['&'] = t['\r'] = t['\0'] = kTextEnd;
  return t;
}();
bool is(char c, unsigned char cls) { return (kClass[static_cast<unsigned char>(c)] & cls) != 0; }
bool nameStart(char c) { return is(c, kNameStart); }
bool nameChar(char c) { return is(c, kName); }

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

bool holds(std::string_view s, char c) { return !s.empty() && std::memchr(s.data(), c, s.size()) != nullptr; }

// Text the parser takes as it is: no reference to expand, no line end to normalise and no
// NUL byte, at which its strings would end.
bool plainText(std::string_view s) { return !holds(s, '&') && !holds(s, '\r') && !holds(s, '\0'); }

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

// Deeper elements than this are not plain: the deepest text read lies four elements down.
constexpr size_t kMaxDepth = 32;

// Walks the element of plain markup that `x` starts with and tells `h` of it:
//   h.open(parentRole, localName) -> the new element's role (0 for the root's parent);
//   h.attribute(role, name, value) for each attribute, in order;
//   h.text(role, run) -> false to give up, for each run of text that is not blank alone;
//   h.close(role) when an element ends (a self-closing one included).
// The length of the element's text, or 0 when the markup is not plain.
template <class Handler>
size_t scanPlain(std::string_view x, Handler& h) {
  struct Open {
    std::string_view name;
    unsigned char role;
  };
  std::array<Open, kMaxDepth> open;
  size_t depth = 0;
  size_t i = 0;
  const size_t n = x.size();
  if (n == 0 || x[0] != '<') return 0;
  while (i < n) {
    if (x[i] != '<') {
      // Short runs are walked byte by byte; a long one is searched.
      size_t e = i;
      const size_t walk = std::min(n, i + 64);
      while (e < walk && !is(x[e], kTextEnd)) ++e;
      const bool searched = e == walk;
      if (searched) e = x.find('<', e);
      if (e == std::string_view::npos || x[e] != '<') return 0;
      std::string_view run = x.substr(i, e - i);
      if (searched && !plainText(run)) return 0;
      if (!blankOnly(run) && !h.text(open[depth - 1].role, run)) return 0;
      i = e;
      continue;
    }
    if (i + 1 < n && x[i + 1] == '/') {
      std::string_view name = nameAt(x, i + 2);
      size_t end = i + 2 + name.size();
      if (depth == 0 || name.empty() || name != open[depth - 1].name || end >= n || x[end] != '>') return 0;
      h.close(open[--depth].role);
      i = end + 1;
      if (depth == 0) return i;
      continue;
    }

    std::string_view name = nameAt(x, i + 1);
    if (name.empty() || depth == kMaxDepth) return 0;
    const unsigned char role = h.open(depth == 0 ? 0 : open[depth - 1].role, localName(name));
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
      size_t close = x.find(x[k + 1], k + 2);
      if (close == std::string_view::npos) return 0;
      std::string_view value = x.substr(k + 2, close - (k + 2));
      if (!plainAttribute(value)) return 0;
      h.attribute(role, attr, value);
      k = close + 1;
    }
    i = k;
    if (selfClosing) {
      h.close(role);
      if (depth == 0) return i;
      continue;
    }
    open[depth++] = Open{name, role};
  }
  return 0;
}

// The roles of a row's elements. Each cell's first <v> and <is>, and the first <t> of
// that <is>, are the ones read, as the parser's reader takes the first child of a name.
enum RowRole : unsigned char { kRowOther = 1, kRow, kCell, kValue, kInline, kInlineText };

struct RowHandler {
  explicit RowHandler(std::vector<PlainCell>& out) : cells(out) {}
  std::vector<PlainCell>& cells;
  PlainCell cell;
  bool valueSeen = false, inlineSeen = false, inlineTextSeen = false, valueSet = false, inlineTextSet = false;
  bool refSeen = false, typeSeen = false;

  unsigned char open(unsigned char parent, std::string_view local) {
    if (parent == 0) return kRow;
    if (parent == kRow && local == "c") {
      cell = PlainCell{};
      valueSeen = inlineSeen = inlineTextSeen = valueSet = inlineTextSet = refSeen = typeSeen = false;
      return kCell;
    }
    if (parent == kCell && local == "v" && !valueSeen) return valueSeen = true, kValue;
    if (parent == kCell && local == "is" && !inlineSeen) return inlineSeen = true, kInline;
    if (parent == kInline && local == "t" && !inlineTextSeen) return inlineTextSeen = true, kInlineText;
    return kRowOther;
  }
  void attribute(unsigned char role, std::string_view name, std::string_view value) {
    if (role != kCell) return;
    if (name == "r" && !refSeen) {
      cell.ref = value;
      refSeen = true;
    } else if (name == "t" && !typeSeen) {
      cell.type = value;
      typeSeen = true;
    }
  }
  bool text(unsigned char role, std::string_view run) {
    if (role != kValue && role != kInlineText) return true;
    bool& set = role == kValue ? valueSet : inlineTextSet;
    if (set) return false;  // runs around an element: the parser joins them
    set = true;
    (role == kValue ? cell.value : cell.inlineText) = run;
    return true;
  }
  void close(unsigned char role) {
    if (role == kCell) cells.push_back(cell);
  }
};

// The roles of a shared string's elements: its first <t>, and the first <t> of each <r>.
enum StringRole : unsigned char { kStringOther = 1, kString, kText, kRun, kRunText };

struct StringHandler {
  explicit StringHandler(std::vector<std::string_view>& out) : pieces(out) {}
  std::vector<std::string_view>& pieces;
  size_t textPieces = 0;  // the pieces of the first <t>, which come before those of the runs
  bool textSeen = false, runTextSeen = false;

  unsigned char open(unsigned char parent, std::string_view local) {
    if (parent == 0) return kString;
    if (parent == kString && local == "t" && !textSeen) return textSeen = true, kText;
    if (parent == kString && local == "r") return runTextSeen = false, kRun;
    if (parent == kRun && local == "t" && !runTextSeen) return runTextSeen = true, kRunText;
    return kStringOther;
  }
  void attribute(unsigned char, std::string_view, std::string_view) {}
  bool text(unsigned char role, std::string_view run) {
    if (role == kText) pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(textPieces++), run);
    else if (role == kRunText) pieces.push_back(run);
    return true;
  }
  void close(unsigned char) {}
};

}  // namespace

size_t readPlainRow(std::string_view x, std::vector<PlainCell>& cells) {
  cells.clear();
  RowHandler h(cells);
  return scanPlain(x, h);
}

size_t readPlainSharedString(std::string_view x, std::vector<std::string_view>& pieces) {
  pieces.clear();
  StringHandler h(pieces);
  return scanPlain(x, h);
}

}  // namespace mivak::records
