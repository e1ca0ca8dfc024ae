// The file-backed registry. One process-wide store holds the two hives (current user, local
// machine) as key trees; each hive is kept in two files, the main store for ordinary keys and the
// volatile store (in the runtime folder) for keys that vanish at restart.
//
// Lock order: the process lock (Registry::mu_) first, then the advisory file lock
// (registry.lock) that every process of the user takes around each call.
//
// Store file format (UTF-8 text, one item per line):
//   ; comment
//   version=1
//   [Software\Solvane\Application]        a key, by its path from the hive root ("[]" is the root)
//   "Install Path"=sz:"C:\\Program\0"      a value: quoted name (or @ for the default value),
//   "Status"=dword:00000001                type tag, data
//   "Blob"=binary:0a0b0c
//   "Odd"=hex(4):0102                      any type whose data has no readable form
// Strings keep their exact UTF-16 units: \\ \" \0 \n \r \t and \uXXXX escapes; other text is UTF-8.
// Key names in headers escape '\', ']', '%', control characters and lone surrogates as %XXXX.
#include "platform/win32/registry.h"
#include "platform/win32/runtime.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/win32/clock.h"
#include "platform/win32/path.h"
#include "platform/win32/utf8.h"

namespace win32 {
namespace {

constexpr int kStoreVersion = 1;
constexpr const char* kFolderName = "solvane-dtv";
// How many problems of one damaged file the report lists before it only counts them.
constexpr std::size_t kReportedProblems = 10;

// ---------------------------------------------------------------------------------------------
// Names

// Upper-case folding for the scripts key names are written in; enough to make names that differ
// only in case meet, as they do on the original platform.
struct FoldRange {
  char16_t first;
  char16_t last;
  int delta;
};
constexpr FoldRange kFoldRanges[] = {
    {u'a', u'z', -32},        // ASCII
    {0x00E0, 0x00F6, -32},    // Latin-1 (skipping the division sign)
    {0x00F8, 0x00FE, -32},    //
    {0x03B1, 0x03C1, -32},    // Greek (skipping final sigma)
    {0x03C3, 0x03CB, -32},    //
    {0x0430, 0x044F, -32},    // Cyrillic
    {0x0450, 0x045F, -80},    //
    {0xFF41, 0xFF5A, -32},    // full-width Latin
};

char16_t foldUnit(char16_t c) {
  for (const FoldRange& r : kFoldRanges)
    if (c >= r.first && c <= r.last) return static_cast<char16_t>(c + r.delta);
  return c;
}

int compareNames(std::u16string_view a, std::u16string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = foldUnit(a[i]);
    char16_t y = foldUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::u16string_view viewOf(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

using KeyPath = std::vector<std::u16string>;

// Splits "A\B\C" into its names; empty names (doubled or trailing separators) are skipped.
KeyPath splitPath(std::u16string_view text) {
  KeyPath path;
  while (!text.empty()) {
    std::size_t sep = text.find(u'\\');
    std::u16string_view name = text.substr(0, sep);
    if (!name.empty()) path.emplace_back(name);
    if (sep == std::u16string_view::npos) break;
    text.remove_prefix(sep + 1);
  }
  return path;
}

// ---------------------------------------------------------------------------------------------
// The tree

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;
  bool isVolatile = false;
  std::vector<Value> values;                   // in the order first set
  // Another program of the session (with a main store of its own) keeps this key as a volatile
  // key, and this program as an ordinary one: the volatile store's section for it is carried
  // through to that store as it was read, and never read, changed or saved here.
  bool volatileElsewhere = false;
  std::vector<Value> volatileValuesElsewhere;
  std::vector<std::unique_ptr<Key>> children;  // in name order

  std::vector<std::unique_ptr<Key>>::iterator lowerBound(std::u16string_view n) {
    return std::lower_bound(children.begin(), children.end(), n,
                            [](const std::unique_ptr<Key>& k, std::u16string_view v) {
                              return compareNames(k->name, v) < 0;
                            });
  }
  Key* child(std::u16string_view n) {
    auto it = lowerBound(n);
    return it != children.end() && compareNames((*it)->name, n) == 0 ? it->get() : nullptr;
  }
  Key* addChild(std::u16string_view n, bool vol) {
    auto it = lowerBound(n);
    auto key = std::make_unique<Key>();
    key->name = std::u16string(n);
    key->isVolatile = vol;
    return children.insert(it, std::move(key))->get();
  }
  bool removeChild(std::u16string_view n) {
    auto it = lowerBound(n);
    if (it == children.end() || compareNames((*it)->name, n) != 0) return false;
    children.erase(it);
    return true;
  }
  Value* value(std::u16string_view n) {
    for (Value& v : values)
      if (compareNames(v.name, n) == 0) return &v;
    return nullptr;
  }
  void setValue(std::u16string_view n, DWORD type, std::vector<BYTE> data) {
    setValueIn(values, n, type, std::move(data));
  }
  static void setValueIn(std::vector<Value>& list, std::u16string_view n, DWORD type, std::vector<BYTE> data) {
    for (Value& v : list) {
      if (compareNames(v.name, n) == 0) {
        v.type = type;
        v.data = std::move(data);
        return;
      }
    }
    list.push_back(Value{std::u16string(n), type, std::move(data)});
  }
  bool removeValue(std::u16string_view n) {
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (compareNames(it->name, n) == 0) {
        values.erase(it);
        return true;
      }
    }
    return false;
  }
};

Key* findKey(Key& root, const KeyPath& path) {
  Key* k = &root;
  for (const auto& n : path) {
    k = k->child(n);
    if (!k) return nullptr;
  }
  return k;
}

// ---------------------------------------------------------------------------------------------
// Text of the store files

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kDigits[(v >> (4 * i)) & 0xF];
}

// Walks UTF-16 units: calls `plain(codePoint)` for characters that have a UTF-8 form and
// `unit(u)` for lone surrogates.
template <typename Plain, typename Unit>
void walkUnits(std::u16string_view s, Plain plain, Unit unit) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (utf16::isHigh(c) && i + 1 < s.size() && utf16::isLow(s[i + 1])) {
      plain(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00));
      ++i;
    } else if (utf16::isHigh(c) || utf16::isLow(c)) {
      unit(c);
    } else {
      plain(char32_t(c));
    }
  }
}

void appendQuoted(std::string& out, std::u16string_view s) {
  out += '"';
  auto unitEscape = [&](char16_t u) {
    out += "\\u";
    appendHex(out, u, 4);
  };
  walkUnits(
      s,
      [&](char32_t cp) {
        switch (cp) {
          case '\\': out += "\\\\"; return;
          case '"': out += "\\\""; return;
          case 0: out += "\\0"; return;
          case '\n': out += "\\n"; return;
          case '\r': out += "\\r"; return;
          case '\t': out += "\\t"; return;
          default: break;
        }
        if (cp < 0x20 || cp == 0x7F)
          unitEscape(static_cast<char16_t>(cp));
        else
          utf8::append(out, cp);
      },
      unitEscape);
  out += '"';
}

void appendKeyName(std::string& out, std::u16string_view s) {
  auto unitEscape = [&](char16_t u) {
    out += '%';
    appendHex(out, u, 4);
  };
  walkUnits(
      s,
      [&](char32_t cp) {
        if (cp < 0x20 || cp == 0x7F || cp == '\\' || cp == ']' || cp == '%')
          unitEscape(static_cast<char16_t>(cp));
        else
          utf8::append(out, cp);
      },
      unitEscape);
}

enum class DataForm { Text, Dword, Qword, Binary };
struct TypeTag {
  const char* tag;
  DWORD type;
  DataForm form;
};
// The readable forms; any other type, or data that does not fit the form, is written as hex(T).
constexpr TypeTag kTypeTags[] = {
    {"sz", REG_SZ, DataForm::Text},
    {"expand_sz", REG_EXPAND_SZ, DataForm::Text},
    {"multi_sz", REG_MULTI_SZ, DataForm::Text},
    {"dword", REG_DWORD, DataForm::Dword},
    {"qword", REG_QWORD, DataForm::Qword},
    {"binary", REG_BINARY, DataForm::Binary},
};

void appendValue(std::string& out, const Value& v) {
  if (v.name.empty())
    out += '@';
  else
    appendQuoted(out, v.name);
  out += '=';
  const TypeTag* tag = nullptr;
  for (const TypeTag& t : kTypeTags)
    if (t.type == v.type) tag = &t;
  const std::size_t n = v.data.size();
  if (tag && tag->form == DataForm::Text && n % 2 == 0) {
    std::u16string units(n / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(v.data[2 * i] | v.data[2 * i + 1] << 8);
    out += tag->tag;
    out += ':';
    appendQuoted(out, units);
  } else if (tag && tag->form == DataForm::Dword && n == 4) {
    out += "dword:";
    std::uint32_t x = 0;
    for (int i = 3; i >= 0; --i) x = x << 8 | v.data[i];
    appendHex(out, x, 8);
  } else if (tag && tag->form == DataForm::Qword && n == 8) {
    out += "qword:";
    std::uint32_t hi = 0, lo = 0;
    for (int i = 3; i >= 0; --i) lo = lo << 8 | v.data[i];
    for (int i = 7; i >= 4; --i) hi = hi << 8 | v.data[i];
    appendHex(out, hi, 8);
    appendHex(out, lo, 8);
  } else {
    if (tag && tag->form == DataForm::Binary) {
      out += "binary:";
    } else {
      out += "hex(" + std::to_string(v.type) + "):";
    }
    for (BYTE b : v.data) appendHex(out, b, 2);
  }
  out += '\n';
}

struct Serialized {
  std::string text;
  std::size_t items = 0;  // keys and values written
};

// Writes the keys of one kind (ordinary or volatile) below `key`, depth first in name order.
void serializeKey(Serialized& s, const Key& key, std::string& path, bool isRoot, bool wantVolatile) {
  if (isRoot) {
    if (!wantVolatile && !key.values.empty()) {
      s.text += "\n[]\n";
      for (const Value& v : key.values) appendValue(s.text, v);
      s.items += key.values.size();
    }
  } else if (key.isVolatile == wantVolatile) {
    s.text += "\n[" + path + "]\n";
    for (const Value& v : key.values) appendValue(s.text, v);
    s.items += 1 + key.values.size();
  } else if (wantVolatile && key.volatileElsewhere) {
    s.text += "\n[" + path + "]\n";
    for (const Value& v : key.volatileValuesElsewhere) appendValue(s.text, v);
    s.items += 1 + key.volatileValuesElsewhere.size();
  }
  for (const auto& c : key.children) {
    if (c->isVolatile && !wantVolatile) continue;  // everything below a volatile key is volatile
    std::size_t mark = path.size();
    if (!isRoot) path += '\\';
    appendKeyName(path, c->name);
    serializeKey(s, *c, path, false, wantVolatile);
    path.resize(mark);
  }
}

Serialized serializeHive(const Key& root, bool wantVolatile, const char* hiveName) {
  Serialized s;
  s.text = std::string("; Registry store of solvane-dtv: ") + hiveName + (wantVolatile ? ", volatile keys" : "") +
           ".\n; Written by the system; edit it only while none of its programs runs.\nversion=" +
           std::to_string(kStoreVersion) + "\n";
  std::string path;
  serializeKey(s, root, path, true, wantVolatile);
  return s;
}

// Parsing. Every problem is recorded with its line; the rest of the file is still read.
class StoreParser {
 public:
  StoreParser(Key& root, bool volatileFile) : root_(root), volatileFile_(volatileFile) {}

  void parse(std::string_view text) {
    std::size_t lineNo = 0;
    bool sawVersion = false;
    bool sawContent = false;
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == ';') continue;
      if (line.substr(0, 8) == "version=") {
        if (sawVersion || sawContent) {
          problem(lineNo, "version line out of place");
          continue;
        }
        sawVersion = true;
        if (line.substr(8) != std::to_string(kStoreVersion)) {
          problem(lineNo, "store version \"" + std::string(line.substr(8)) +
                              "\" is not one this program reads (written by another version?)");
          return;
        }
        continue;
      }
      if (!sawVersion && !sawContent) problem(lineNo, "no version line before the first key");
      sawContent = true;
      if (line.front() == '[') {
        header(lineNo, line);
      } else {
        valueLine(lineNo, line);
      }
    }
  }

  std::vector<std::string> errors;
  std::size_t keys = 0;
  std::size_t values = 0;

 private:
  void problem(std::size_t lineNo, std::string what) {
    errors.push_back("line " + std::to_string(lineNo) + ": " + std::move(what));
  }

  void header(std::size_t lineNo, std::string_view line) {
    current_ = nullptr;
    if (line.size() < 2 || line.back() != ']') {
      problem(lineNo, "key line without its closing ']'");
      return;
    }
    std::string_view body = line.substr(1, line.size() - 2);
    KeyPath path;
    if (!body.empty()) {
      std::u16string name;
      std::size_t i = 0;
      while (true) {
        if (i == body.size() || body[i] == '\\') {
          if (name.empty()) {
            problem(lineNo, "key path with an empty name");
            return;
          }
          path.push_back(std::move(name));
          name.clear();
          if (i == body.size()) break;
          ++i;
          continue;
        }
        if (body[i] == '%') {
          std::optional<std::uint32_t> u = hexNumber(body.substr(i + 1, 4), 4);
          if (!u) {
            problem(lineNo, "bad %XXXX escape in a key name");
            return;
          }
          name += static_cast<char16_t>(*u);
          i += 5;
          continue;
        }
        if (!decodeUtf8(body, i, name)) {
          problem(lineNo, "key name is not valid text");
          return;
        }
      }
    }
    Key* k = &root_;
    for (std::size_t d = 0; d < path.size(); ++d) {
      Key* next = k->child(path[d]);
      if (!next) {
        next = k->addChild(path[d], volatileFile_);
        ++keys;
      }
      k = next;
    }
    if (!volatileFile_ && k->isVolatile) {
      problem(lineNo, "ordinary key below a volatile key");
      return;
    }
    if (volatileFile_ && k == &root_) {
      problem(lineNo, "the hive root cannot be volatile");
      return;
    }
    current_ = k;
    // A key that is ordinary here and named in the volatile store is volatile for another program
    // of the session whose main store did not have it. It stays ordinary and takes only its
    // volatile children from that store: what is listed under it is that program's, kept aside
    // for it, so that no volatile value replaces one of this store or is saved into it.
    elsewhere_ = volatileFile_ && !k->isVolatile;
    if (elsewhere_) k->volatileElsewhere = true;
  }

  void valueLine(std::size_t lineNo, std::string_view line) {
    std::size_t i = 0;
    std::u16string name;
    if (line[0] == '@') {
      i = 1;
    } else if (line[0] == '"') {
      if (!quoted(line, i, name)) {
        problem(lineNo, "bad quoted value name");
        return;
      }
    } else {
      problem(lineNo, "not a key, value or version line");
      return;
    }
    if (i >= line.size() || line[i] != '=') {
      problem(lineNo, "value name without '='");
      return;
    }
    ++i;
    std::size_t colon = line.find(':', i);
    if (colon == std::string_view::npos) {
      problem(lineNo, "value without a type");
      return;
    }
    std::string_view tag = line.substr(i, colon - i);
    std::string_view data = line.substr(colon + 1);
    std::optional<std::pair<DWORD, std::vector<BYTE>>> v = valueData(tag, data);
    if (!v) {
      problem(lineNo, "bad data for type \"" + std::string(tag.substr(0, 20)) + "\"");
      return;
    }
    if (!current_) {
      problem(lineNo, "value line that belongs to no readable key");
      return;
    }
    if (elsewhere_) {
      Key::setValueIn(current_->volatileValuesElsewhere, name, v->first, std::move(v->second));
      return;
    }
    if (!current_->value(name)) ++values;
    current_->setValue(name, v->first, std::move(v->second));
  }

  static std::optional<std::pair<DWORD, std::vector<BYTE>>> valueData(std::string_view tag, std::string_view data) {
    for (const TypeTag& t : kTypeTags) {
      if (tag != t.tag) continue;
      std::vector<BYTE> bytes;
      switch (t.form) {
        case DataForm::Text: {
          std::u16string units;
          std::size_t i = 0;
          if (data.empty() || data[0] != '"' || !quoted(data, i, units) || i != data.size()) return std::nullopt;
          for (char16_t u : units) {
            bytes.push_back(static_cast<BYTE>(u & 0xFF));
            bytes.push_back(static_cast<BYTE>(u >> 8));
          }
          break;
        }
        case DataForm::Dword: {
          auto x = hexNumber(data, 8);
          if (!x) return std::nullopt;
          for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<BYTE>(*x >> (8 * b)));
          break;
        }
        case DataForm::Qword: {
          if (data.size() != 16) return std::nullopt;
          auto hi = hexNumber(data.substr(0, 8), 8);
          auto lo = hexNumber(data.substr(8), 8);
          if (!hi || !lo) return std::nullopt;
          for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<BYTE>(*lo >> (8 * b)));
          for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<BYTE>(*hi >> (8 * b)));
          break;
        }
        case DataForm::Binary:
          if (!hexBytes(data, bytes)) return std::nullopt;
          break;
      }
      return std::make_pair(t.type, std::move(bytes));
    }
    // hex(T)
    if (tag.size() < 6 || tag.substr(0, 4) != "hex(" || tag.back() != ')') return std::nullopt;
    std::string_view number = tag.substr(4, tag.size() - 5);
    if (number.empty() || number.size() > 10) return std::nullopt;
    std::uint64_t type = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      type = type * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (type > 0xFFFFFFFFu) return std::nullopt;
    std::vector<BYTE> bytes;
    if (!hexBytes(data, bytes)) return std::nullopt;
    return std::make_pair(static_cast<DWORD>(type), std::move(bytes));
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static std::optional<std::uint32_t> hexNumber(std::string_view s, std::size_t digits) {
    if (s.size() != digits) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
      int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
  }

  static bool hexBytes(std::string_view s, std::vector<BYTE>& out) {
    if (s.size() % 2) return false;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
      int hi = hexDigit(s[i]);
      int lo = hexDigit(s[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return true;
  }

  // Decodes one UTF-8 character at s[i] (strictly: no overlong forms, no surrogates, nothing past
  // U+10FFFF, no control characters) and appends its UTF-16 units.
  static bool decodeUtf8(std::string_view s, std::size_t& i, std::u16string& out) {
    auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      len = 3;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
    return true;
  }

  // Reads a quoted string starting at s[i] == '"'; leaves i behind the closing quote.
  static bool quoted(std::string_view s, std::size_t& i, std::u16string& out) {
    ++i;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c != '\\') {
        if (!decodeUtf8(s, i, out)) return false;
        continue;
      }
      if (i + 1 >= s.size()) return false;
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case '\\': out += u'\\'; break;
        case '"': out += u'"'; break;
        case '0': out += u'\0'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u': {
          auto u = hexNumber(s.substr(i, 4), 4);
          if (!u) return false;
          out += static_cast<char16_t>(*u);
          i += 4;
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  Key& root_;
  bool volatileFile_;
  Key* current_ = nullptr;
  bool elsewhere_ = false;  // current_ is ordinary here: its values listed are another program's
};

// ---------------------------------------------------------------------------------------------
// Files

void report(const std::string& text) {
  std::fprintf(stderr, "registry: %s\n", text.c_str());
  std::fflush(stderr);
}

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return s;
}

FileStamp stampPath(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileStamp{};
  return stampOf(st);
}

// mkdir -p with private permissions for what it creates.
bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the file in one step: the new text goes to a temporary file beside it, is flushed to
// disk, and is renamed over the old one, so a reader (or a crash) sees the old file or the new
// one, never a mix. Only called with the store lock held, so one temporary name suffices.
bool replaceFile(const std::string& path, const std::string& text, FileStamp* stamp) {
  std::string folder = path.substr(0, path.rfind('/'));
  if (!makeFolders(folder)) return false;
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st;
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  *stamp = stampOf(st);
  return true;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::string& path, std::string* text, FileStamp* stamp) {
  *stamp = FileStamp{};
  text->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return ReadResult::Failed;
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    text->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *stamp = stampOf(st);
  return ReadResult::Ok;
}

// The advisory lock every process of the user takes around a registry call. The lock file also
// holds a change counter that each writer raises, so other processes see that they must re-read.
// The file is opened per call: a lock held through a descriptor inherited across fork() would
// be shared with the child.
class StoreLock {
 public:
  explicit StoreLock(const std::string& path) {
    if (path.empty()) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  bool held() const { return fd_ >= 0; }
  std::uint64_t counter() const {
    unsigned char b[8] = {};
    if (fd_ < 0 || ::pread(fd_, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return 0;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return v;
  }
  void setCounter(std::uint64_t v) const {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    if (fd_ >= 0 && ::pwrite(fd_, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
      // A lost counter only makes other processes miss one re-read hint; the file stamps
      // still show them the change.
    }
  }

 private:
  int fd_ = -1;
};

std::string envFolder(const char* name) {
  const char* v = std::getenv(name);
  // Relative paths in these variables are invalid and ignored.
  if (v && v[0] == '/') return v;
  return {};
}

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && h[0]) return h;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// $XDG_CONFIG_HOME, else ~/.config.
std::string userConfigFolder() {
  const std::string config = envFolder("XDG_CONFIG_HOME");
  return config.empty() ? homeFolder() + "/.config" : config;
}

// The folder of the store's files (and its lock) in the user's configuration folder.
std::string storeFolder() { return userConfigFolder() + "/" + kFolderName; }

// The file of HKEY_CURRENT_USER's keys.
std::string currentUserStoreFile() { return storeFolder() + "/hkcu.reg"; }

// One of the user's folders: the XDG variable `key`, else its line in the XDG user-dirs file, else
// ~/<fallback>.
std::string userFolder(std::string_view key, const char* fallback) {
  if (std::string d = envFolder(std::string(key).c_str()); !d.empty()) return d;
  const std::string home = homeFolder();
  if (std::FILE* f = std::fopen((userConfigFolder() + "/user-dirs.dirs").c_str(), "r")) {
    std::string found;
    char line[1024];
    const std::string prefix = std::string(key) + "=\"";
    while (std::fgets(line, sizeof line, f)) {
      std::string_view l(line);
      if (l.substr(0, prefix.size()) != prefix) continue;
      l.remove_prefix(prefix.size());
      const auto end = l.find('"');
      if (end == std::string_view::npos) continue;
      l = l.substr(0, end);
      if (l.substr(0, 5) == "$HOME") {
        found = home + std::string(l.substr(5));
      } else if (!l.empty() && l.front() == '/') {
        found = std::string(l);
      }
    }
    std::fclose(f);
    if (!found.empty()) return found;
  }
  return home + "/" + fallback;
}

std::string timestampSuffix() {
  std::int64_t unixSeconds = (systemTimeNow() - kUnixEpochAsFileTime) / kTicksPerSecond;
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// ---------------------------------------------------------------------------------------------
// The store

enum HiveId { kCurrentUser = 0, kLocalMachine = 1, kHiveCount = 2 };
constexpr const char* kHiveNames[kHiveCount] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct StoreFile {
  std::string path;
  FileStamp stamp;
  std::string written;  // the text last read from or written to the file
  bool blocked = false;  // could not be read (or set aside): never written over
  bool dirty = false;    // must be written even when the text did not change
};

struct Hive {
  Key root;
  StoreFile files[2];  // [0] ordinary keys, [1] volatile keys
};

struct OpenKey {
  HiveId hive = kCurrentUser;
  KeyPath path;
  REGSAM access = KEY_ALL_ACCESS;
  bool predefined = false;
};

const KeyPath& classesPath() {
  static const KeyPath path = {u"Software", u"Classes"};
  return path;
}

const KeyPath& shellFoldersPath() {
  static const KeyPath path = {u"Software", u"Microsoft", u"Windows", u"CurrentVersion", u"Explorer",
                               u"Shell Folders"};
  return path;
}

class Registry {
 public:
  // Runs one call: takes the locks, re-reads the store when another process changed it, runs
  // `body`, and when `writes` writes the changed files. `commit` runs (under the process lock)
  // only when all of that succeeded.
  LONG run(bool writes, const std::function<LONG()>& body, const std::function<void()>& commit = {}) {
    std::lock_guard<std::mutex> guard(mu_);
    locate();
    StoreLock lock(loc_.lockFile);
    if (!lock.held() && !lockReported_) {
      lockReported_ = true;
      report("cannot lock " + loc_.lockFile + " (" + std::strerror(errno) +
             "); settings cannot be saved. Check that the folder exists and is writable.");
    }
    refresh(lock);
    LONG r = body();
    if (r == ERROR_SUCCESS && writes) {
      if (!lock.held() || !save(lock)) {
        stale_ = true;  // memory is ahead of the files: read them again next time
        r = static_cast<LONG>(ERROR_CANTWRITE);
      }
    }
    if (r == ERROR_SUCCESS && commit) commit();
    return r;
  }

  void reload() {
    std::lock_guard<std::mutex> guard(mu_);
    located_ = false;
    loaded_ = false;
    for (Hive& h : hives_) h = Hive{};
  }

  RegistryLocations locations() {
    std::lock_guard<std::mutex> guard(mu_);
    locate();
    return loc_;
  }

  // Handles.
  LONG resolve(HKEY h, OpenKey* out) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if (h == HKEY_CURRENT_USER) {
      *out = OpenKey{kCurrentUser, {}, KEY_ALL_ACCESS, true};
    } else if (h == HKEY_LOCAL_MACHINE) {
      *out = OpenKey{kLocalMachine, {}, KEY_ALL_ACCESS, true};
    } else if (h == HKEY_CLASSES_ROOT) {
      *out = OpenKey{kCurrentUser, classesPath(), KEY_ALL_ACCESS, true};
    } else {
      auto it = handles_.find(v);
      if (it == handles_.end()) return static_cast<LONG>(ERROR_INVALID_HANDLE);
      *out = it->second;
    }
    return ERROR_SUCCESS;
  }
  HKEY addHandle(OpenKey key) {
    std::uintptr_t v = nextHandle_;
    nextHandle_ += 8;
    handles_.emplace(v, std::move(key));
    return reinterpret_cast<HKEY>(v);
  }
  bool closeHandle(HKEY h) {
    std::lock_guard<std::mutex> guard(mu_);
    return handles_.erase(reinterpret_cast<std::uintptr_t>(h)) != 0;
  }

  Key& root(HiveId h) { return hives_[h].root; }

  // The shell's folders are the desktop's answer, not stored settings: opening the key gives
  // "Personal" as the user's documents folder as it is now, "My Video" as their videos folder.
  void provideShellFolders(HiveId hive, const KeyPath& path) {
    if (hive != kCurrentUser || path.size() != shellFoldersPath().size()) return;
    for (std::size_t i = 0; i < path.size(); ++i)
      if (compareNames(path[i], shellFoldersPath()[i]) != 0) return;
    Key* k = &hives_[kCurrentUser].root;
    for (const auto& n : shellFoldersPath()) {
      Key* next = k->child(n);
      k = next ? next : k->addChild(n, false);
    }
    const auto provide = [k](const char16_t* name, const std::string& folder) {
      const std::u16string text = platformPath(folder);
      std::vector<BYTE> data((text.size() + 1) * sizeof(char16_t), 0);
      std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
      k->setValue(name, REG_SZ, std::move(data));
    };
    provide(u"Personal", userFolder("XDG_DOCUMENTS_DIR", "Documents"));
    provide(u"My Video", userFolder("XDG_VIDEOS_DIR", "Videos"));
  }
  bool hasRuntimeFolder() const { return !loc_.runtimeFolder.empty(); }

 private:
  void locate() {
    if (located_) return;
    located_ = true;
    loc_.configFolder = storeFolder();
    loc_.currentUserFile = currentUserStoreFile();
    loc_.localMachineFile = loc_.configFolder + "/hklm.reg";
    loc_.lockFile = loc_.configFolder + "/registry.lock";
    if (!makeFolders(loc_.configFolder))
      report("cannot create the settings folder " + loc_.configFolder + " (" + std::strerror(errno) + ")");

    std::string runtime = userRuntimeFolder();
    if (!runtime.empty()) {
      loc_.runtimeFolder = runtime;
      loc_.currentUserVolatileFile = runtime + "/hkcu-volatile.reg";
      loc_.localMachineVolatileFile = runtime + "/hklm-volatile.reg";
    } else {
      loc_.runtimeFolder.clear();
      loc_.currentUserVolatileFile.clear();
      loc_.localMachineVolatileFile.clear();
      report("the runtime folder is missing or not private to this user; volatile keys cannot be created. "
             "Remove it or set XDG_RUNTIME_DIR to a private folder.");
    }
    hives_[kCurrentUser].files[0].path = loc_.currentUserFile;
    hives_[kCurrentUser].files[1].path = loc_.currentUserVolatileFile;
    hives_[kLocalMachine].files[0].path = loc_.localMachineFile;
    hives_[kLocalMachine].files[1].path = loc_.localMachineVolatileFile;
    loaded_ = false;
  }

  void refresh(const StoreLock& lock) {
    std::uint64_t counter = lock.counter();
    bool changed = !loaded_ || stale_ || counter != counter_;
    for (Hive& h : hives_)
      for (StoreFile& f : h.files)
        if (!changed && stampPath(f.path) != f.stamp) changed = true;
    if (!changed) return;
    counter_ = counter;
    load(lock);
  }

  void load(const StoreLock& lock) {
    bool setAside = false;
    for (int hi = 0; hi < kHiveCount; ++hi) {
      Hive& h = hives_[hi];
      h.root = Key{};
      for (int vi = 0; vi < 2; ++vi) {
        // The classes root always exists, as it does on the original platform, and is ordinary:
        // it is there before the volatile keys are read, which cannot make its parents volatile.
        if (vi == 1 && hi == kCurrentUser) ensureClassesRoot();
        StoreFile& f = h.files[vi];
        f.blocked = false;
        f.dirty = false;
        f.written.clear();
        f.stamp = FileStamp{};
        if (f.path.empty()) continue;
        std::string text;
        ReadResult rr = readFile(f.path, &text, &f.stamp);
        if (rr == ReadResult::Missing) continue;
        if (rr == ReadResult::Failed) {
          const int why = errno;
          f.blocked = true;
          f.stamp = stampPath(f.path);
          reportOnce(f, "cannot read " + f.path + " (" + std::strerror(why) +
                            "); its settings are not available and it will not be written over. Check that it "
                            "is a readable file.");
          continue;
        }
        f.written = text;
        StoreParser parser(h.root, vi == 1);
        parser.parse(text);
        if (!parser.errors.empty()) {
          setAside |= setDamagedFileAside(f, parser, lock.held());
        }
      }
    }
    // A file that cannot be written over counts as holding what was read, so that changes
    // elsewhere still save and only a change to its own keys fails.
    for (int hi = 0; hi < kHiveCount; ++hi)
      for (int vi = 0; vi < 2; ++vi)
        if (hives_[hi].files[vi].blocked)
          hives_[hi].files[vi].written = serializeHive(hives_[hi].root, vi == 1, kHiveNames[hi]).text;
    loaded_ = true;
    stale_ = false;
    if (setAside) save(lock);
  }

  void ensureClassesRoot() {
    Key* k = &hives_[kCurrentUser].root;
    for (const auto& n : classesPath()) {
      Key* next = k->child(n);
      k = next ? next : k->addChild(n, false);
    }
  }

  // Keeps a damaged file for the user to look at and arranges for a clean one to replace it.
  bool setDamagedFileAside(StoreFile& f, const StoreParser& parser, bool locked) {
    std::string message = "the store file " + f.path + " is damaged:";
    for (std::size_t i = 0; i < parser.errors.size() && i < kReportedProblems; ++i)
      message += "\n  " + parser.errors[i];
    if (parser.errors.size() > kReportedProblems)
      message += "\n  ... and " + std::to_string(parser.errors.size() - kReportedProblems) + " more problems";
    message += "\n  Kept what could be read: " + std::to_string(parser.values) + " value(s) in " +
               std::to_string(parser.keys) + " key(s).";
    if (!locked) {
      f.blocked = true;
      reportOnce(f, message + " The file is left as it is (the store lock is not available); settings are not saved.");
      return false;
    }
    std::string aside = f.path + ".damaged-" + timestampSuffix();
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
      aside = f.path + ".damaged-" + timestampSuffix() + "-" + std::to_string(n);
    if (::rename(f.path.c_str(), aside.c_str()) != 0) {
      f.blocked = true;
      reportOnce(f, message + " It could not be moved aside (" + std::strerror(errno) +
             "), so it is left as it is and settings are not saved. Move or repair it by hand.");
      return false;
    }
    report(message + "\n  The damaged file was moved to " + aside +
           " and a clean store with the kept values replaces it. Compare the two and enter again any setting "
           "that is missing.");
    f.dirty = true;
    f.stamp = FileStamp{};
    return true;
  }

  // A file that stays unusable is reported once, not at every re-read.
  void reportOnce(const StoreFile& f, const std::string& message) {
    auto [it, added] = reported_.emplace(f.path, f.stamp);
    if (!added && it->second == f.stamp) return;
    it->second = f.stamp;
    report(message);
  }

  bool save(const StoreLock& lock) {
    bool ok = true;
    bool wrote = false;
    for (int hi = 0; hi < kHiveCount; ++hi) {
      Hive& h = hives_[hi];
      for (int vi = 0; vi < 2; ++vi) {
        StoreFile& f = h.files[vi];
        Serialized s = serializeHive(h.root, vi == 1, kHiveNames[hi]);
        if (!f.dirty && s.text == f.written) continue;
        if (!f.dirty && !f.stamp.exists && s.items == 0) continue;  // nothing to keep, no file to change
        if (f.blocked || f.path.empty()) {
          ok = false;
          continue;
        }
        if (!replaceFile(f.path, s.text, &f.stamp)) {
          report("cannot write " + f.path + " (" + std::strerror(errno) + "); the change is not saved.");
          ok = false;
          continue;
        }
        f.written = std::move(s.text);
        f.dirty = false;
        wrote = true;
      }
    }
    if (wrote) {
      counter_ = lock.counter() + 1;
      lock.setCounter(counter_);
    }
    return ok;
  }

  std::mutex mu_;
  bool located_ = false;
  bool loaded_ = false;
  bool stale_ = false;
  bool lockReported_ = false;
  std::uint64_t counter_ = 0;
  RegistryLocations loc_;
  Hive hives_[kHiveCount];
  std::unordered_map<std::uintptr_t, OpenKey> handles_;
  std::map<std::string, FileStamp> reported_;
  std::uintptr_t nextHandle_ = 0x1000;
};

Registry& registry() {
  // Never destroyed: keys may still be closed by static destructors of other layers.
  static Registry* r = new Registry;
  return *r;
}

bool allows(const OpenKey& k, REGSAM right) { return (k.access & right) == right; }

KeyPath joined(const KeyPath& base, LPCWSTR sub) {
  KeyPath p = base;
  for (auto& n : splitPath(viewOf(sub))) p.push_back(std::move(n));
  return p;
}

LONG err(DWORD e) { return static_cast<LONG>(e); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

void registryReload() { registry().reload(); }

RegistryLocations registryLocations() { return registry().locations(); }

bool registryUserStoreExists() { return stampPath(currentUserStoreFile()).exists; }

bool registryNamesEqual(std::u16string_view a, std::u16string_view b) { return compareNames(a, b) == 0; }

RegistryStoreCheck checkRegistryStore(std::string_view text) {
  RegistryStoreCheck check;
  Key root;
  StoreParser parser(root, false);
  parser.parse(text);
  check.errors = std::move(parser.errors);
  check.keys = parser.keys;
  check.values = parser.values;
  check.canonical = serializeHive(root, false, "check").text;
  return check;
}

LONG registryQueryAbsolute(std::u16string_view absolutePath, std::u16string_view valueName, DWORD* type,
                           std::vector<BYTE>* data) {
  KeyPath path = splitPath(absolutePath);
  if (path.size() < 2 || compareNames(path[0], u"Registry") != 0 || compareNames(path[1], u"Machine") != 0)
    return err(ERROR_PATH_NOT_FOUND);
  path.erase(path.begin(), path.begin() + 2);
  Registry& r = registry();
  return r.run(false, [&]() -> LONG {
    Key* k = findKey(r.root(kLocalMachine), path);
    if (!k) return err(ERROR_FILE_NOT_FOUND);
    Value* v = k->value(valueName);
    if (!v) return err(ERROR_FILE_NOT_FOUND);
    if (type) *type = v->type;
    if (data) *data = v->data;
    return ERROR_SUCCESS;
  });
}

LONG registryQueryAbsoluteDword(std::u16string_view absolutePath, std::u16string_view valueName, DWORD* value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  LONG r = registryQueryAbsolute(absolutePath, valueName, &type, &data);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_DWORD || data.size() != 4) return err(ERROR_BAD_FORMAT);
  if (value) *value = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
  return ERROR_SUCCESS;
}

}  // namespace win32

// ---------------------------------------------------------------------------------------------
// The platform calls

using win32::err;
using win32::Key;
using win32::KeyPath;
using win32::OpenKey;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey || (dwOptions & REG_OPTION_CREATE_LINK)) return err(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  win32::Registry& r = win32::registry();
  OpenKey result;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  LONG rc = r.run(
      true,
      [&]() -> LONG {
        OpenKey parent;
        if (LONG e = r.resolve(hKey, &parent)) return e;
        KeyPath path = win32::joined(parent.path, lpSubKey);
        const bool makeVolatile = (dwOptions & REG_OPTION_VOLATILE) != 0;
        // Find the first missing key; check everything before creating anything.
        Key* k = &r.root(parent.hive);
        std::size_t depth = 0;
        while (depth < path.size()) {
          Key* next = k->child(path[depth]);
          if (!next) break;
          k = next;
          ++depth;
        }
        if (depth < path.size()) {
          if (depth < parent.path.size() && !parent.predefined) return err(ERROR_KEY_DELETED);
          if (!win32::allows(parent, KEY_CREATE_SUB_KEY)) return err(ERROR_ACCESS_DENIED);
          if (k->isVolatile && !makeVolatile) return err(ERROR_CHILD_MUST_BE_VOLATILE);
          if (makeVolatile && !r.hasRuntimeFolder()) return err(ERROR_CANTWRITE);
          for (; depth < path.size(); ++depth) k = k->addChild(path[depth], makeVolatile);
          disposition = REG_CREATED_NEW_KEY;
        }
        result = OpenKey{parent.hive, std::move(path), samDesired, false};
        return ERROR_SUCCESS;
      },
      [&] { *phkResult = r.addHandle(std::move(result)); });
  if (rc == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = disposition;
  return rc;
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return err(ERROR_INVALID_PARAMETER);
  *phkResult = nullptr;
  win32::Registry& r = win32::registry();
  OpenKey result;
  return r.run(
      false,
      [&]() -> LONG {
        OpenKey parent;
        if (LONG e = r.resolve(hKey, &parent)) return e;
        if (!win32::findKey(r.root(parent.hive), parent.path))
          return parent.predefined ? err(ERROR_FILE_NOT_FOUND) : err(ERROR_KEY_DELETED);
        KeyPath path = win32::joined(parent.path, lpSubKey);
        r.provideShellFolders(parent.hive, path);
        if (!win32::findKey(r.root(parent.hive), path)) return err(ERROR_FILE_NOT_FOUND);
        result = OpenKey{parent.hive, std::move(path), samDesired, false};
        return ERROR_SUCCESS;
      },
      [&] { *phkResult = r.addHandle(std::move(result)); });
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  return win32::registry().closeHandle(hKey) ? static_cast<LONG>(ERROR_SUCCESS) : err(ERROR_INVALID_HANDLE);
}

namespace {

// Finds the key of an open handle for a call that needs `right`.
LONG keyOf(win32::Registry& r, HKEY hKey, REGSAM right, Key** key) {
  OpenKey k;
  if (LONG e = r.resolve(hKey, &k)) return e;
  if (!win32::allows(k, right)) return err(ERROR_ACCESS_DENIED);
  *key = win32::findKey(r.root(k.hive), k.path);
  if (!*key) return k.predefined ? err(ERROR_FILE_NOT_FOUND) : err(ERROR_KEY_DELETED);
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a caller's buffer of *cch characters.
LONG copyName(std::u16string_view name, LPWSTR out, LPDWORD cch) {
  if (name.size() + 1 > *cch) return err(ERROR_MORE_DATA);
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = u'\0';
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands a value's type and data to a caller the way the query calls do.
LONG copyData(const win32::Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  const auto size = static_cast<DWORD>(v.data.size());
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return err(ERROR_MORE_DATA);
    }
    std::copy(v.data.begin(), v.data.end(), lpData);
  }
  *lpcbData = size;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return err(ERROR_INVALID_PARAMETER);
  win32::Registry& r = win32::registry();
  return r.run(true, [&]() -> LONG {
    Key* k = nullptr;
    if (LONG e = keyOf(r, hKey, KEY_SET_VALUE, &k)) return e;
    k->setValue(win32::viewOf(lpValueName), dwType, std::vector<BYTE>(lpData, lpData + cbData));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return err(ERROR_INVALID_PARAMETER);
  win32::Registry& r = win32::registry();
  return r.run(false, [&]() -> LONG {
    Key* k = nullptr;
    if (LONG e = keyOf(r, hKey, KEY_QUERY_VALUE, &k)) return e;
    win32::Value* v = k->value(win32::viewOf(lpValueName));
    if (!v) return err(ERROR_FILE_NOT_FOUND);
    return copyData(*v, lpType, lpData, lpcbData);
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return err(ERROR_INVALID_PARAMETER);
  win32::Registry& r = win32::registry();
  return r.run(false, [&]() -> LONG {
    Key* k = nullptr;
    if (LONG e = keyOf(r, hKey, KEY_ENUMERATE_SUB_KEYS, &k)) return e;
    if (dwIndex >= k->children.size()) return err(ERROR_NO_MORE_ITEMS);
    if (LONG e = copyName(k->children[dwIndex]->name, lpName, lpcchName)) return e;
    if (lpClass && *lpcchClass) lpClass[0] = u'\0';
    if (lpcchClass) *lpcchClass = 0;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return err(ERROR_INVALID_PARAMETER);
  win32::Registry& r = win32::registry();
  return r.run(false, [&]() -> LONG {
    Key* k = nullptr;
    if (LONG e = keyOf(r, hKey, KEY_QUERY_VALUE, &k)) return e;
    if (dwIndex >= k->values.size()) return err(ERROR_NO_MORE_ITEMS);
    const win32::Value& v = k->values[dwIndex];
    if (LONG e = copyName(v.name, lpValueName, lpcchValueName)) return e;
    return copyData(v, lpType, lpData, lpcbData);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  win32::Registry& r = win32::registry();
  return r.run(true, [&]() -> LONG {
    Key* k = nullptr;
    if (LONG e = keyOf(r, hKey, KEY_SET_VALUE, &k)) return e;
    return k->removeValue(win32::viewOf(lpValueName)) ? static_cast<LONG>(ERROR_SUCCESS) : err(ERROR_FILE_NOT_FOUND);
  });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return err(ERROR_INVALID_PARAMETER);
  win32::Registry& r = win32::registry();
  return r.run(true, [&]() -> LONG {
    OpenKey parent;
    if (LONG e = r.resolve(hKey, &parent)) return e;
    KeyPath path = win32::joined(parent.path, lpSubKey);
    if (path.empty()) return err(ERROR_ACCESS_DENIED);  // a hive root
    Key* k = win32::findKey(r.root(parent.hive), path);
    if (!k) return err(ERROR_FILE_NOT_FOUND);
    if (!k->children.empty()) return err(ERROR_ACCESS_DENIED);
    KeyPath up(path.begin(), path.end() - 1);
    win32::findKey(r.root(parent.hive), up)->removeChild(path.back());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  win32::Registry& r = win32::registry();
  return r.run(true, [&]() -> LONG {
    OpenKey parent;
    if (LONG e = r.resolve(hKey, &parent)) return e;
    KeyPath path = win32::joined(parent.path, lpSubKey);
    Key* k = win32::findKey(r.root(parent.hive), path);
    if (!k) return lpSubKey ? err(ERROR_FILE_NOT_FOUND) : err(ERROR_KEY_DELETED);
    if (!lpSubKey || path.empty()) {
      k->values.clear();
      k->children.clear();
      return ERROR_SUCCESS;
    }
    KeyPath up(path.begin(), path.end() - 1);
    win32::findKey(r.root(parent.hive), up)->removeChild(path.back());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegFlushKey(HKEY hKey) {
  win32::Registry& r = win32::registry();
  return r.run(false, [&]() -> LONG {
    OpenKey k;
    return r.resolve(hKey, &k);
  });
}
