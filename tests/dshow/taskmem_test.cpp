// The file-name copy every file source and sink hands out from GetCurFile.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/memory.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/status.h"

TEST(TaskCopyFileName, CopiesTheNameWithItsTerminatorAndFailsWithNullWhileNoneIsSet) {
  LPOLESTR copy = reinterpret_cast<LPOLESTR>(&copy);  // anything but null: the call must clear it
  EXPECT_EQ(dshow::taskCopyFileName(u"", &copy), E_FAIL);
  EXPECT_EQ(copy, nullptr);

  const std::u16string name = u"C:\\Recordings\\news.ts";
  ASSERT_EQ(dshow::taskCopyFileName(name, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), name);
  EXPECT_EQ(copy[name.size()], u'\0');
  CoTaskMemFree(copy);
}
