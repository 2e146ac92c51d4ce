/*
 * Keeps a row as two parallel lists, where position i in the sorted name index belongs to position
 * i in the values. Lookups go through indexOf, which answers the value count for an absent name.
 * Adding or erasing a column builds a new index and swaps the pointer, since other rows may share
 * the old one, while assigning to an existing column touches only the values.
 */
#include "db/row.h"

#include <algorithm>
#include <stdexcept>

namespace mivak::db {

std::size_t RowColumns::lowerBound(std::string_view name) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return static_cast<std::size_t>(it - names_.begin());
}

std::size_t RowColumns::find(std::string_view name) const {
  // Rows have few columns: a straight scan beats halving for the usual handful.
  if (names_.size() <= 8) {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return i;
    return npos;
  }
  std::size_t i = lowerBound(name);
  return i < names_.size() && names_[i] == name ? i : npos;
}

Row::Row(std::initializer_list<std::pair<std::string, Value>> init) {
  // emplace ignores a name already present, which is what keeps the first of repeated names.
  for (const auto& [name, value] : init) emplace(name, value);
}

std::size_t Row::indexOf(std::string_view name) const {
  if (!cols_) return vals_.size();
  std::size_t i = cols_->find(name);
  return i == RowColumns::npos ? vals_.size() : i;
}

Value& Row::at(std::string_view name) {
  std::size_t i = indexOf(name);
  if (i >= vals_.size()) throw std::out_of_range("row has no column " + std::string(name));
  return vals_[i];
}

const Value& Row::at(std::string_view name) const {
  std::size_t i = indexOf(name);
  if (i >= vals_.size()) throw std::out_of_range("row has no column " + std::string(name));
  return vals_[i];
}

// The name must be absent: this doesn't check, and a repeat would break the index's rule of unique
// names. The value list is replaced, so references to the row's values taken earlier no longer
// hold.
std::size_t Row::addColumn(std::string_view name) {
  std::vector<std::string> names = cols_ ? cols_->names() : std::vector<std::string>{};
  std::size_t at = cols_ ? cols_->lowerBound(name) : 0;
  names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), std::string(name));
  cols_ = std::make_shared<const RowColumns>(std::move(names));
  // Rebuilt rather than inserted into: the new value is made in its place.
  std::vector<Value> vals;
  vals.reserve(vals_.size() + 1);
  // Adding "b" to columns a and c gives at = 1: a is moved, then a null goes in just before c.
  for (std::size_t i = 0; i < vals_.size(); ++i) {
    if (i == at) vals.emplace_back();
    vals.push_back(std::move(vals_[i]));
  }
  // A name sorting after all others, or the first column of an empty row, is never met in the
  // loop.
  if (at == vals_.size()) vals.emplace_back();
  vals_ = std::move(vals);
  return at;
}

Value& Row::operator[](std::string_view name) {
  std::size_t i = indexOf(name);
  if (i >= vals_.size()) i = addColumn(name);
  return vals_[i];
}

std::pair<Row::iterator, bool> Row::emplace(std::string_view name, Value v) {
  std::size_t i = indexOf(name);
  if (i < vals_.size()) return {iterator(this, i), false};
  i = addColumn(name);
  vals_[i] = std::move(v);
  return {iterator(this, i), true};
}

std::pair<Row::iterator, bool> Row::insert_or_assign(std::string_view name, Value v) {
  std::size_t i = indexOf(name);
  bool added = i >= vals_.size();
  if (added) i = addColumn(name);
  vals_[i] = std::move(v);
  return {iterator(this, i), added};
}

std::size_t Row::erase(std::string_view name) {
  std::size_t i = indexOf(name);
  if (i >= vals_.size()) return 0;
  std::vector<std::string> names = cols_->names();
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
  vals_.erase(vals_.begin() + static_cast<std::ptrdiff_t>(i));
  // An emptied row drops its index, as a default row has none.
  if (names.empty()) cols_.reset();
  else cols_ = std::make_shared<const RowColumns>(std::move(names));
  return 1;
}

bool Row::operator==(const Row& o) const {
  if (vals_ != o.vals_) return false;
  // Rows of one result usually share the index, so equal pointers spare comparing names.
  if (cols_ == o.cols_ || vals_.empty()) return true;
  return cols_->names() == o.cols_->names();
}

}  // namespace mivak::db
