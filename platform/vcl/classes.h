// The run-time classes the viewer core uses before any form exists: string lists read from text
// files, the exception type the application reports, and the file probe.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// A UnicodeString of the form classes: UTF-16.
using UnicodeString = std::u16string;

// What the application shows when something fails: a message for the user.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const UnicodeString& message);
  const UnicodeString& Message() const { return message_; }

 private:
  UnicodeString message_;
};

// Lines of text. LoadFromFile reads UTF-8 (with or without a byte-order mark) or UTF-16 with a
// byte-order mark; lines end at CR LF, LF or CR.
class TStringList {
 public:
  // The path in the platform's form ('\' separators). Throws Exception naming the file when it
  // cannot be read.
  void LoadFromFile(const UnicodeString& fileName);
  void LoadFromText(const std::string& bytes);
  int Count() const { return static_cast<int>(lines_.size()); }
  // Throws Exception for an index out of range.
  const UnicodeString& Strings(int index) const;
  void Add(const UnicodeString& line) { lines_.push_back(line); }
  void Clear() { lines_.clear(); }

 private:
  std::vector<UnicodeString> lines_;
};

// A regular file exists at the path (platform form).
bool FileExists(const UnicodeString& fileName);
