// Several processes and threads writing the store at once lose nothing, and programs that see
// a key differently (ordinary or volatile) never call each other's files damaged.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/registry/registry_helpers.h"
#include "tests/registry/temp_store.h"

namespace {

constexpr int kWriters = 4;
constexpr int kValuesEach = 25;

std::u16string valueName(int writer, int i) {
  std::string s = "w" + std::to_string(writer) + "-" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// Each writer sets its values in the shared key, in its own key and in a shared volatile key.
int writeValues(int writer) {
  HKEY shared = nullptr, own = nullptr, vol = nullptr;
  std::string ownName = "Software\\Writers\\Own" + std::to_string(writer);
  std::u16string ownPath(ownName.begin(), ownName.end());
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Writers\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                      nullptr) != kOk ||
      RegCreateKeyExW(HKEY_CURRENT_USER, ownPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &own, nullptr) !=
          kOk ||
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Writers\\Volatile", 0, nullptr, REG_OPTION_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &vol, nullptr) != kOk)
    return 1;
  for (int i = 0; i < kValuesEach; ++i) {
    std::u16string name = valueName(writer, i);
    DWORD v = static_cast<DWORD>(writer * 1000 + i);
    if (setDword(shared, name.c_str(), v) != kOk || setDword(own, name.c_str(), v) != kOk ||
        setDword(vol, name.c_str(), v) != kOk)
      return 2;
  }
  RegCloseKey(shared);
  RegCloseKey(own);
  RegCloseKey(vol);
  return 0;
}

void expectAllValues() {
  HKEY shared = openKey(HKEY_CURRENT_USER, u"Software\\Writers\\Shared");
  HKEY vol = openKey(HKEY_CURRENT_USER, u"Software\\Writers\\Volatile");
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(vol, nullptr);
  for (int w = 0; w < kWriters; ++w) {
    std::string ownName = "Software\\Writers\\Own" + std::to_string(w);
    HKEY own = openKey(HKEY_CURRENT_USER, std::u16string(ownName.begin(), ownName.end()).c_str());
    ASSERT_NE(own, nullptr) << w;
    for (int i = 0; i < kValuesEach; ++i) {
      std::u16string name = valueName(w, i);
      const DWORD v = static_cast<DWORD>(w * 1000 + i);
      EXPECT_EQ(getDword(shared, name.c_str()), v);
      EXPECT_EQ(getDword(own, name.c_str()), v);
      EXPECT_EQ(getDword(vol, name.c_str()), v);
    }
    RegCloseKey(own);
  }
  RegCloseKey(shared);
  RegCloseKey(vol);
}

TEST(RegistryConcurrency, ProcessesWritingAtOnceLoseNothing) {
  TempRegistryStore store;
  HKEY warm = createKey(HKEY_CURRENT_USER, u"Software\\Writers");  // the parent has the store open too
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(writeValues(w));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The parent sees the children's writes without reopening, and so does a fresh start.
  expectAllValues();
  win32::registryReload();
  expectAllValues();
  RegCloseKey(warm);
}

TEST(RegistryConcurrency, ThreadsWritingAtOnceLoseNothing) {
  TempRegistryStore store;
  std::vector<std::thread> threads;
  std::vector<int> results(kWriters, -1);
  for (int w = 0; w < kWriters; ++w) threads.emplace_back([w, &results] { results[w] = writeValues(w); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(results, std::vector<int>(kWriters, 0));
  expectAllValues();
  win32::registryReload();
  expectAllValues();
}

// Runs `body` in a new process whose settings folder is `config` (the runtime folder stays the
// one of `store`), as a program of the same session starts; gives its exit code and what it
// printed on stderr.
int inProgram(const TempRegistryStore& store, const std::string& config, const std::function<int()>& body,
              std::string* printed) {
  const std::string log = store.root() + "/stderr.txt";
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(100);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    win32::registryReload();
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  *printed = TempRegistryStore::readText(log);
  return WEXITSTATUS(status);
}

int createWithValue(const char16_t* path, DWORD options, const char16_t* name, DWORD value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &k, nullptr) != kOk)
    return 1;
  const LONG r = setDword(k, name, value);
  RegCloseKey(k);
  return r == kOk ? 0 : 2;
}

int checkValue(const char16_t* path, const char16_t* name, DWORD value) {
  HKEY k = openKey(HKEY_CURRENT_USER, path);
  if (!k) return 10;
  const bool same = getDword(k, name) == value;
  RegCloseKey(k);
  return same ? 0 : 11;
}

// One program makes an ordinary key under a new path, another a volatile key beside it. With one
// settings folder the parent is ordinary for both; with a settings folder each, the second
// program's parent is new to it and volatile (every key the call makes is), while the first has
// it as an ordinary key: each reads the other's files as they are, reports nothing, keeps every
// value, and sets no file aside.
TEST(RegistryConcurrency, ProgramsSeeingAParentDifferentlyKeepEveryValueAndReportNothing) {
  for (const bool ownSettings : {false, true}) {
    SCOPED_TRACE(ownSettings ? "a settings folder each" : "one settings folder");
    TempRegistryStore store;
    const std::string configA = store.root() + "/config";
    const std::string configB = ownSettings ? store.root() + "/config-b" : configA;
    ::mkdir(configB.c_str(), 0700);
    const auto ordinary = [] { return createWithValue(u"Software\\Harrowgate\\Settings", 0, u"b", 2); };
    const auto volatileKey = [] {
      return createWithValue(u"Software\\Harrowgate\\Live", REG_OPTION_VOLATILE, u"a", 1);
    };
    // Both reload and read everything, then write, so each program's files are read by the other.
    const auto readAndWrite = [](DWORD mark) {
      return [mark] {
        if (int r = checkValue(u"Software\\Harrowgate\\Live", u"a", 1)) return r;
        if (int r = createWithValue(u"Software\\Harrowgate\\Live", 0, u"mark", mark)) return 20 + r;
        return checkValue(u"Software\\Harrowgate\\Live", u"mark", mark);
      };
    };
    std::string printed;
    ASSERT_EQ(inProgram(store, configA, ordinary, &printed), 0);
    EXPECT_EQ(printed, "");
    ASSERT_EQ(inProgram(store, configB, volatileKey, &printed), 0);
    EXPECT_EQ(printed, "");
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(inProgram(store, configA, readAndWrite(10 + round), &printed), 0);
      EXPECT_EQ(printed, "");
      ASSERT_EQ(inProgram(store, configB, readAndWrite(20 + round), &printed), 0);
      EXPECT_EQ(printed, "");
    }
    const auto everything = [] {
      if (int r = checkValue(u"Software\\Harrowgate\\Settings", u"b", 2)) return r;
      return checkValue(u"Software\\Harrowgate\\Live", u"mark", 21);
    };
    EXPECT_EQ(inProgram(store, configA, everything, &printed), 0);
    EXPECT_EQ(printed, "");
    if (ownSettings) {
      // The second program never had the ordinary key: it sees only its volatile one.
      EXPECT_EQ(inProgram(store, configB, [] { return checkValue(u"Software\\Harrowgate\\Live", u"mark", 21); },
                          &printed),
                0);
    } else {
      EXPECT_EQ(inProgram(store, configB, everything, &printed), 0);
    }
    EXPECT_EQ(printed, "");
    for (const auto& e : std::filesystem::recursive_directory_iterator(store.root()))
      EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
  }
}

}  // namespace
