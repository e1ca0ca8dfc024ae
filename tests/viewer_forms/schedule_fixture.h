// The schedule editor, the schedule page and the EPG page over FakeCore: the windows with the
// numbered language lines ("L<N>"), the data store in a folder of the test's own (Schedule.SSS
// open), the local time on the virtual clock, and the scripted shell answering message boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ui_kit/scripted_shell.h"
#include "tests/viewer_core/temp_folder.h"
#include "tests/viewer_forms/forms_fixture.h"
#include "viewer/core/data_store.h"
#include "viewer/core/language.h"
#include "viewer/core/lists.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/control_state.h"
#include "viewer/core/list_loaders.h"
#include "viewer/core/time_utilities.h"
#include "viewer/forms/Unit10.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit7.h"

namespace viewerforms {

// A local date and time with its weekday.
inline SYSTEMTIME at(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
  return uikit::localTime(y, mo, d, h, mi, s);
}

class ScheduleWindows : public WindowsTest {
 protected:
  void SetUp() override {
    // The lines first: the windows read their texts when they are made.
    setLanguageLines();
    WindowsTest::SetUp();
    // The editor's channel tables outlive the windows, as the core's channel list does.
    Form7->ClearScheduleChannelTables();
    viewer::SetDeviceDataFolder(folder.platform());
    ASSERT_EQ(viewer::OpenScheduleFile(), 1u);
    // Names through the core's own conversion: location 2 numbers channels as location 1 does.
    core.setIsdbtLocation(2);
    quillon.setResult("QLN_CheckDigitalTVNetworkType", 13);
    EPGDayOffset = 0;
  }
  void TearDown() override {
    viewer::CloseScheduleFile();
    viewer::LanguageMenuHolder->Clear();
    core.setIsdbtLocation(0);
    ScheduleEditorShowing = 0;
    QuestionBoxShowing = 0;
    EPGDayOffset = 0;
    WindowsTest::TearDown();
  }

  // The core lists a radio service (its schedule table, the program list, the key tables).
  static void channel(WORD logical, WORD virtualChannel, DWORD kind, const std::string& name) {
    listChannel(logical, virtualChannel, kind, name, /*video=*/false);
  }
  void currentChannel(WORD logical) {
    viewer::SystemInitialised = 1;
    viewer::dataStore().programListHead.CurrentChannel = logical;
  }

  // A schedule stored the way the editor stores it.
  static viewer::SCHEDULE_LIST_INFO schedule(SYSTEMTIME start, SYSTEMTIME end, DWORD repeat, WORD logical = 1) {
    viewer::SCHEDULE_LIST_INFO s;
    viewer::InitialScheduleListInfo(&s);
    s.LogicalChannel = logical;
    s.VirtualChannel = 0x0102;
    s.Start = start;
    s.End = end;
    viewer::GetTimeSpan(&s.Length, &start, &end);
    s.RepeatMode = repeat;
    return s;
  }
  void store(SYSTEMTIME start, SYSTEMTIME end, DWORD repeat, WORD logical = 1) {
    viewer::SCHEDULE_LIST_INFO s = schedule(start, end, repeat, logical);
    ASSERT_EQ(viewer::AddSchedule(&s), 1u);
  }
  static viewer::SCHEDULE_LIST_INFO listed(DWORD position) {
    viewer::SCHEDULE_LIST_INFO s;
    viewer::InitialScheduleListInfo(&s);
    viewer::GetScheduleListItem(position, &s);
    viewer::SCHEDULE_LIST_INFO copy = s;
    viewer::freeScheduleBuffers(&s);
    return copy;
  }
  // The message the question box shows (empty while it is hidden); closes it.
  std::u16string takeMessage() {
    if (!Form10->GetVisible()) return {};
    const std::u16string text = Form10->Skin->get<TTntLabel>(u"Main_Message_Label1")->GetCaption();
    Form10->Close();
    QuestionBoxShowing = 0;
    return text;
  }

  viewertest::TempFolder folder;
  uikit::ScriptedShell shell;
};

// Fields of a SYSTEMTIME worth comparing in a message.
inline std::string text(const SYSTEMTIME& t) {
  char s[64];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d (%d)", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wDayOfWeek);
  return s;
}

}  // namespace viewerforms
