// The JIS X 0208 to UCS-2 table with the ARIB additions (rows 85, 86 and 90 to 94). The table
// itself is generated once by tools/make_jis_table.py and checked in as jis_table.cpp.
#pragma once

#include "platform/win32/types.h"

namespace charcode {

inline constexpr unsigned kJisRows = 94;
inline constexpr unsigned kJisCells = 94;

// The UCS-2 unit of a 0-based row and cell (both below 94), 0 for an empty cell.
WORD JisTableCell(unsigned row, unsigned cell);

// How many cells of the ARIB rows the additions file maps.
extern const unsigned kAribAdditionCellsMapped;

}  // namespace charcode
