// One result row: its values in one flat list, beside an index of column names that all the
// rows of one result share.
//
// To a caller a row reads like an ordered map from column name (as the engine reports it)
// to value: find, at, count, contains, operator[], emplace, insert_or_assign, erase and
// iteration in byte order of the names, each name once. The index is shared and never
// changed in place: a row that gains or loses a column first takes an index of its own
// (copy on write), so changing one row never changes its neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mivak::db {

// A byte list as read from a BLOB column or bound as text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One column value: null, integer, float, text or bytes.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// The column names of a result in byte order, each once.
class RowColumns {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  RowColumns() = default;
  // `names` must be sorted and free of repeats.
  explicit RowColumns(std::vector<std::string> names) : names_(std::move(names)) {}

  std::size_t size() const { return names_.size(); }
  const std::string& name(std::size_t i) const { return names_[i]; }
  // The position of `name`, or npos.
  std::size_t find(std::string_view name) const;
  // Where `name` would go to keep the order (its position when present).
  std::size_t lowerBound(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

class Row {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using size_type = std::size_t;

  // A column as iteration yields it: references to the name and the value.
  template <bool Const>
  struct Entry {
    const std::string& first;
    std::conditional_t<Const, const Value&, Value&> second;
  };

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::pair<const std::string, Value>;
    using difference_type = std::ptrdiff_t;
    using reference = Entry<Const>;
    using RowPtr = std::conditional_t<Const, const Row*, Row*>;

    struct Arrow {
      reference e;
      const reference* operator->() const { return &e; }
    };
    using pointer = Arrow;

    Iter() = default;
    Iter(RowPtr row, std::size_t i) : row_(row), i_(i) {}
    // An iterator converts to a const one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : row_(o.row()), i_(o.index()) {}

    reference operator*() const { return {row_->cols_->name(i_), row_->vals_[i_]}; }
    Arrow operator->() const { return {**this}; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++i_;
      return t;
    }
    Iter& operator--() {
      --i_;
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --i_;
      return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_ && a.row_ == b.row_; }

    RowPtr row() const { return row_; }
    std::size_t index() const { return i_; }

   private:
    RowPtr row_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  Row() = default;
  // Columns and values in the same order; `vals` holds one value per column.
  Row(std::shared_ptr<const RowColumns> cols, std::vector<Value> vals) : cols_(std::move(cols)), vals_(std::move(vals)) {}
  // As a map built from a list: of a repeated name the first value is kept.
  Row(std::initializer_list<std::pair<std::string, Value>> init);

  std::size_t size() const { return vals_.size(); }
  bool empty() const { return vals_.empty(); }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, vals_.size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, vals_.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  iterator find(std::string_view name) { return {this, indexOf(name)}; }
  const_iterator find(std::string_view name) const { return {this, indexOf(name)}; }
  std::size_t count(std::string_view name) const { return indexOf(name) < vals_.size() ? 1 : 0; }
  bool contains(std::string_view name) const { return count(name) != 0; }
  // Throws std::out_of_range when the row has no such column.
  Value& at(std::string_view name);
  const Value& at(std::string_view name) const;
  // The value of a column, added as null when the row has none.
  Value& operator[](std::string_view name);

  // Adds a column unless the row has one of that name (then nothing changes).
  std::pair<iterator, bool> emplace(std::string_view name, Value v);
  std::pair<iterator, bool> insert_or_assign(std::string_view name, Value v);
  // Removes a column; the number removed (0 or 1).
  std::size_t erase(std::string_view name);
  void clear() {
    cols_.reset();
    vals_.clear();
  }

  // The same names with the same values.
  bool operator==(const Row& o) const;

  // The shared index (null for a row with no columns).
  const std::shared_ptr<const RowColumns>& columns() const { return cols_; }

 private:
  // The position of `name`, or size() when absent.
  std::size_t indexOf(std::string_view name) const;
  // Adds a null column at its place in the order; its position.
  std::size_t addColumn(std::string_view name);

  std::shared_ptr<const RowColumns> cols_;
  std::vector<Value> vals_;
};

using Rows = std::vector<Row>;

}  // namespace mivak::db
