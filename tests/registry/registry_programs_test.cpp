// Two programs of one session with a main store each share the volatile store of the runtime
// folder: a key can be ordinary for one and volatile for the other, and neither loses a value to
// the other. A program here is the registry re-read from its files with its own settings folder,
// as a program that starts (or sees the files change) reads them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/registry/registry_helpers.h"
#include "tests/registry/temp_store.h"

namespace {

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class TwoPrograms {
 public:
  explicit TwoPrograms(const TempRegistryStore& store) {
    for (int p = 0; p < 2; ++p) {
      configs_[p] = store.root() + "/config-" + std::to_string(p);
      ::mkdir(configs_[p].c_str(), 0700);
    }
  }
  // Makes program `p` the one the calls below reach, reading its files afresh.
  void be(int p) {
    ::setenv("XDG_CONFIG_HOME", configs_[p].c_str(), 1);
    win32::registryReload();
  }
  const std::string& config(int p) const { return configs_[p]; }

 private:
  std::string configs_[2];
};

LONG createWithValue(const std::string& path, DWORD options, const char16_t* name, DWORD value) {
  HKEY k = nullptr;
  const std::u16string p = wide(path);
  LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, p.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  if (r != kOk) return r;
  r = setDword(k, name, value);
  RegCloseKey(k);
  return r;
}

std::optional<DWORD> read(const std::string& path, const char16_t* name) {
  const std::u16string p = wide(path);
  HKEY k = openKey(HKEY_CURRENT_USER, p.c_str());
  if (!k) return std::nullopt;
  std::optional<DWORD> v = getDword(k, name);
  RegCloseKey(k);
  return v;
}

TEST(RegistryPrograms, AVolatileValueOfAnotherProgramNeverReplacesAnOrdinaryOneNorIsSaved) {
  TempRegistryStore store;
  TwoPrograms programs(store);
  const std::string parent = "Software\\Probe\\Parent";
  programs.be(0);
  ASSERT_EQ(createWithValue(parent, 0, u"setting", 1), kOk);
  programs.be(1);  // Parent is new to this program, so it is made volatile with its child
  ASSERT_EQ(createWithValue(parent + "\\Live", REG_OPTION_VOLATILE, u"live", 7), kOk);
  ASSERT_EQ(createWithValue(parent, REG_OPTION_VOLATILE, u"setting", 99), kOk);

  programs.be(0);
  EXPECT_EQ(read(parent, u"setting"), 1u);
  EXPECT_EQ(read(parent + "\\Live", u"live"), 7u);  // the volatile child is shared
  ASSERT_EQ(createWithValue("Software\\Probe\\Other", 0, u"x", 5), kOk);  // a save of something else

  programs.be(1);  // the other program still reads its own volatile value
  EXPECT_EQ(read(parent, u"setting"), 99u);

  store.emptyRuntimeFolder();  // a restart
  programs.be(0);
  EXPECT_EQ(read(parent, u"setting"), 1u);
  const std::string saved = TempRegistryStore::readText(programs.config(0) + "/solvane-dtv/hkcu.reg");
  EXPECT_NE(saved.find("dword:00000001"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("dword:00000063"), std::string::npos) << saved;
}

// What each program should read: its own ordinary keys, and the session's volatile keys shared by
// both. A volatile key's missing parents are volatile for a program that does not have them as
// ordinary keys, and become keys of the volatile store once that program saves.
class Model {
 public:
  using Values = std::map<std::u16string, DWORD>;

  bool exists(int p, const std::string& path) const { return ordinary_[p].count(path) || isVolatileFor(p, path); }
  bool isVolatileFor(int p, const std::string& path) const {
    if (ordinary_[p].count(path)) return false;
    if (volatile_.count(path)) return true;
    for (const auto& [v, values] : volatile_)
      if (v.size() > path.size() && v.compare(0, path.size(), path) == 0 && v[path.size()] == '\\') return true;
    return false;
  }
  std::optional<DWORD> read(int p, const std::string& path, const std::u16string& name) const {
    const Values* values = nullptr;
    if (auto o = ordinary_[p].find(path); o != ordinary_[p].end()) {
      values = &o->second;
    } else if (auto v = volatile_.find(path); v != volatile_.end()) {
      values = &v->second;
    }
    if (!values) return std::nullopt;
    auto it = values->find(name);
    return it == values->end() ? std::nullopt : std::optional<DWORD>(it->second);
  }

  // A create of `path` (with its missing parents) and a value set on it; false when the store
  // refuses an ordinary key below a volatile one.
  bool createAndSet(int p, const std::vector<std::string>& prefixes, bool makeVolatile, const std::u16string& name,
                    DWORD value) {
    std::size_t depth = 0;
    while (depth < prefixes.size() && exists(p, prefixes[depth])) ++depth;
    if (depth < prefixes.size() && depth > 0 && isVolatileFor(p, prefixes[depth - 1]) && !makeVolatile) return false;
    for (std::size_t d = depth; d < prefixes.size(); ++d) {
      if (makeVolatile) {
        volatile_[prefixes[d]];
      } else {
        ordinary_[p][prefixes[d]];
      }
    }
    values(p, prefixes.back())[name] = value;
    saved(p);
    return true;
  }
  void removeValue(int p, const std::string& path, const std::u16string& name) {
    if (!exists(p, path) || !values(p, path).erase(name)) return;
    saved(p);
  }
  void removeKey(int p, const std::string& path) {
    if (!exists(p, path)) return;
    for (const auto& k : keysOf(p))
      if (k.size() > path.size() && k.compare(0, path.size(), path) == 0 && k[path.size()] == '\\') return;
    ordinary_[p].erase(path);
    volatile_.erase(path);
    saved(p);
  }

 private:
  Values& values(int p, const std::string& path) {
    if (auto o = ordinary_[p].find(path); o != ordinary_[p].end()) return o->second;
    return volatile_[path];
  }
  std::set<std::string> keysOf(int p) const {
    std::set<std::string> keys;
    for (const auto& [k, v] : ordinary_[p]) keys.insert(k);
    for (const auto& [k, v] : volatile_) {
      keys.insert(k);
      for (std::size_t at = k.find('\\'); at != std::string::npos; at = k.find('\\', at + 1)) keys.insert(k.substr(0, at));
    }
    return keys;
  }
  // A save writes every key the program sees as volatile into the volatile store.
  void saved(int p) {
    for (const std::string& k : keysOf(p))
      if (isVolatileFor(p, k)) volatile_[k];
  }

  std::map<std::string, Values> ordinary_[2];
  std::map<std::string, Values> volatile_;
};

TEST(RegistryPrograms, RandomWorkOfTwoProgramsReadsAsTheModelSays) {
  // Every key path of one to three names below Software\Probe, each with its prefixes.
  std::vector<std::vector<std::string>> paths = {{}};
  for (std::size_t at = 0; at < paths.size(); ++at) {
    if (paths[at].size() == 3) continue;
    const std::string up = paths[at].empty() ? "Software\\Probe" : paths[at].back();
    for (const char* n : {"a", "b"}) {
      std::vector<std::string> next = paths[at];
      next.push_back(up + "\\" + n);
      paths.push_back(std::move(next));
    }
  }
  paths.erase(paths.begin());
  const std::vector<std::u16string> valueNames = {u"v", u"w"};

  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempRegistryStore store;
    TwoPrograms programs(store);
    Model model;
    for (int p = 0; p < 2; ++p) {
      programs.be(p);
      HKEY base = createKey(HKEY_CURRENT_USER, u"Software\\Probe");
      RegCloseKey(base);
    }
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int step = 0; step < 150; ++step) {
      const int p = static_cast<int>(pick(2));
      const auto& prefixes = paths[pick(paths.size())];
      const std::string& path = prefixes.back();
      const std::u16string& name = valueNames[pick(valueNames.size())];
      programs.be(p);
      std::string what;
      switch (pick(4)) {
        case 0:
        case 1: {
          const bool makeVolatile = pick(2) == 0;
          const auto value = static_cast<DWORD>(step);
          const bool allowed = model.createAndSet(p, prefixes, makeVolatile, name, value);
          const LONG r = createWithValue(path, makeVolatile ? REG_OPTION_VOLATILE : 0, name.c_str(), value);
          what = (makeVolatile ? "volatile create and set " : "create and set ") + path;
          ASSERT_EQ(r == kOk, allowed) << what << " by program " << p << " at step " << step << ": " << r;
          break;
        }
        case 2: {
          model.removeValue(p, path, name);
          if (HKEY k = openKey(HKEY_CURRENT_USER, wide(path).c_str())) {
            RegDeleteValueW(k, name.c_str());
            RegCloseKey(k);
          }
          what = "delete value of " + path;
          break;
        }
        default:
          model.removeKey(p, path);
          RegDeleteKeyW(HKEY_CURRENT_USER, wide(path).c_str());
          what = "delete " + path;
          break;
      }
      // Both programs, reading afresh, see what the model says.
      for (int q = 0; q < 2; ++q) {
        programs.be(q);
        for (const auto& each : paths) {
          for (const std::u16string& n : valueNames) {
            ASSERT_EQ(read(each.back(), n.c_str()), model.read(q, each.back(), n))
                << "program " << q << " reads " << each.back() << " after " << what << " by program " << p
                << " at step " << step;
          }
        }
      }
    }
  }
}

}  // namespace
