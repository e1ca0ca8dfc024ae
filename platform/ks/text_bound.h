// Words for the user held to a bound: a message begins with the step that failed and ends with
// what to do, and what makes one long is a path in its middle (a firmware folder under a long data
// folder). So a message past its bound loses characters from the middle of its longest path, and
// when no path is long enough, from its own middle; a mark shows where. The beginning and the end
// stay whole, and no UTF-8 character is cut in two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ks {

// Put where characters were left out.
inline constexpr std::string_view kLeftOutMark = "[...]";

namespace text_bound_detail {

inline bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the longest path-like word of `text` lies: a run without blanks that holds '/' or '\',
// without the punctuation that may close it. Its length is 0 when there is none.
struct Span {
  std::size_t at = 0;
  std::size_t length = 0;
};
inline Span longestPath(std::string_view text) {
  Span best;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    std::size_t end = i;
    bool path = false;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') {
      path = path || text[end] == '/' || text[end] == '\\';
      ++end;
    }
    std::size_t close = end;
    while (close > i && std::string_view(");,.'\"").find(text[close - 1]) != std::string_view::npos) --close;
    if (path && close - i > best.length) best = {i, close - i};
    i = end;
  }
  return best;
}

// `text` less the bytes [from, to), the mark between, with `from` moved back and `to` moved on to
// whole characters.
inline std::string cutOut(std::string_view text, std::size_t from, std::size_t to) {
  while (from > 0 && continuation(text[from])) --from;
  while (to < text.size() && continuation(text[to])) ++to;
  std::string out;
  out.reserve(from + kLeftOutMark.size() + (text.size() - to));
  out.append(text.substr(0, from)).append(kLeftOutMark).append(text.substr(to));
  return out;
}

}  // namespace text_bound_detail

// `text` when it has at most `limit` bytes; else at most `limit` bytes with characters left out of
// the middle of its longest path (keeping a few of the path's first and last characters), or of
// its own middle, where the mark stands.
inline std::string boundText(std::string_view text, std::size_t limit) {
  using namespace text_bound_detail;
  if (text.size() <= limit) return std::string(text);
  if (limit < kLeftOutMark.size()) {
    std::size_t n = limit;
    while (n > 0 && n < text.size() && continuation(text[n])) --n;
    return std::string(text.substr(0, n));
  }
  const std::size_t excess = text.size() - limit + kLeftOutMark.size();
  // A path keeps at least this much of each end, so that it can still be told apart.
  constexpr std::size_t kPathEnds = 16;
  const Span path = longestPath(text);
  if (path.length >= excess + 2 * kPathEnds) {
    const std::size_t from = path.at + (path.length - excess) / 2;
    return cutOut(text, from, from + excess);
  }
  const std::size_t from = (text.size() - excess) / 2;
  return cutOut(text, from, from + excess);
}

// A line of words for a log or stderr is one line and says only what its writer wrote: its outside
// text (a path, a serial) shows each control character (an end of line, ESC, TAB, BEL, NUL, DEL) as
// \xNN. Its length is bounded, far past any message a user needs whole (a device's fault with a
// firmware folder's path and what to do).
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;

// `text` with its control characters as \xNN.
inline std::string escapedText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// `text` as one line of at most `limit` bytes: bounded, escaped, and bounded again (an escaped
// character takes four bytes).
inline std::string lineText(std::string_view text, std::size_t limit = kMaxLineBytes) {
  return boundText(escapedText(boundText(text, limit)), limit);
}

}  // namespace ks
