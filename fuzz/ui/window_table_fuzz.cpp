// Window-table files as another process may leave them: a record that reads back is whole and
// within the limits, and writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/window_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = ui::windowtable::parse(data, size);
  if (!record) return 0;
  if (record->entries.size() > ui::windowtable::kMaxEntries) std::abort();
  for (const auto& e : record->entries)
    if (e.className.size() > ui::windowtable::kMaxTextUnits || e.caption.size() > ui::windowtable::kMaxTextUnits)
      std::abort();
  if (ui::windowtable::serialize(*record) != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  return 0;
}
