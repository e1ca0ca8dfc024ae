// The export table against the list its callers know, and GetProcAddress over it as the viewer
// binds: by ordinal every function and nothing at the unassigned ordinals, by name the same
// functions.
#include "medialib/export_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/win32/handle.h"
#include "tests/medialib/golden_exports.h"
#include "tests/medialib_kit/export_binder.h"

namespace {

using medialibtest::kGoldenExports;

// Walks the list in order and returns a pointer into it, or null for an ordinal that is not
// listed. The binding test below takes that null to mean the ordinal is unassigned.
const medialibtest::GoldenExport* golden(WORD ordinal) {
  for (const auto& g : kGoldenExports)
    if (g.ordinal == ordinal) return &g;
  return nullptr;
}

TEST(ExportTable, HoldsEveryExportWithItsOrdinalNameGateAndImport) {
  // Fatal on a mismatch, because the loop indexes both tables with the same i. The comparison is
  // by position, so the two tables must also keep the same row order.
  ASSERT_EQ(medialib::kQuillonExports.size(), kGoldenExports.size());
  EXPECT_EQ(kGoldenExports.size(), 187u);
  for (std::size_t i = 0; i < kGoldenExports.size(); ++i) {
    const auto& want = kGoldenExports[i];
    const auto& row = medialib::kQuillonExports[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(row.entry.ordinal, want.ordinal);
    EXPECT_STREQ(row.entry.name, want.name);
    EXPECT_EQ(medialib::gateCode(row.gate), std::string_view(want.gate));
    EXPECT_EQ(row.imported, want.imported);
  }
  EXPECT_EQ(std::count_if(medialib::kQuillonExports.begin(), medialib::kQuillonExports.end(),
                          [](const medialib::QuillonExport& r) { return r.imported; }),
            94);
}

TEST(ExportTable, EachRowCarriesTheFunctionExportedUnderItsName) {
  HMODULE self = GetModuleHandleW(nullptr);
  for (const auto& row : medialib::kQuillonExports) {
    SCOPED_TRACE(row.entry.name);
    const FARPROC function = row.entry.resolve();
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(GetProcAddress(self, row.entry.name), function);
  }
  // The loop above only compares the table with the module's own lookup. These two rows are also
  // held against the addresses of the functions themselves.
  EXPECT_EQ(medialib::findExport(203)->entry.resolve(), reinterpret_cast<FARPROC>(&QLN_StartRecordBitStream));
  EXPECT_EQ(medialib::findExport(204)->entry.resolve(), reinterpret_cast<FARPROC>(&QLN_StopRecordBitStream));
}

TEST(ExportTable, OrdinalsBindEveryFunctionAndNothingAtTheUnassignedOnes) {
  const auto& exports = medialibkit::linkedExports();
  EXPECT_EQ(exports.boundCount(), 187u);
  // The counter is a WORD, so the loop ends only while kHighestOrdinal is below 0xFFFF; at that
  // value the increment would wrap to 0.
  for (WORD ordinal = 0; ordinal <= medialibkit::kHighestOrdinal; ++ordinal) {
    SCOPED_TRACE(ordinal);
    const auto* want = golden(ordinal);
    if (want == nullptr) {
      EXPECT_EQ(exports.at(ordinal), nullptr);
    } else {
      EXPECT_EQ(exports.at(ordinal), medialib::findExport(ordinal)->entry.resolve());
    }
  }
  HMODULE self = GetModuleHandleW(nullptr);
  // A second binder, built from the module's own ordinal exports, has to agree with the linked one
  // at each ordinal, the empty ones included.
  const medialibkit::ExportBinder fromTable(*win32::ordinalExportsOf(self));
  for (WORD ordinal = 0; ordinal <= medialibkit::kHighestOrdinal; ++ordinal) {
    EXPECT_EQ(fromTable.at(ordinal), exports.at(ordinal));
  }
  for (WORD unassigned :
       {WORD{0}, WORD{113}, WORD{115}, WORD{171}, WORD{183}, WORD{200}, WORD{202}, WORD{207}, WORD{0xFFFF}}) {
    // Cleared each time so that the error left by the previous failed lookup cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(self, MAKEINTRESOURCEA(unassigned)), nullptr) << unassigned;
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
}

}  // namespace
