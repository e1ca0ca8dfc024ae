// Several processes and threads writing the store at once lose nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
