// Captions, teletext and data broadcasting through the text-stream renderer and the browser.
#include "medialib/export_frame.h"

using medialib::gatedNotBuilt;
using medialib::gatedVoid;
using medialib::MyFilterGraph;
using medialib::runGated;

BOOL QLN_OpenTeletext(DWORD value1, DWORD value2) { return gatedNotBuilt<94>(); }

BOOL QLN_GetTotalTELETEXTPage(DWORD* count) { return gatedNotBuilt<95>(); }

BOOL QLN_TELETEXTPageUp() { return gatedNotBuilt<96>(); }

BOOL QLN_TELETEXTPageDown() { return gatedNotBuilt<97>(); }

BOOL QLN_TeletextPageIndex(DWORD pageIndex) { return gatedNotBuilt<98>(); }

BOOL QLN_TeletextCurrentPageRefresh() { return gatedNotBuilt<99>(); }

BOOL QLN_CloseTeletext() { return gatedNotBuilt<100>(); }

BOOL QLN_SetCloseCaptionForISDBDeviceReceiver(DWORD value1, DWORD value2, DWORD value3) { return gatedNotBuilt<127>(); }

BOOL QLN_SetCloseCaptionHandle(HWND captionWindow) { return gatedNotBuilt<128>(); }

BOOL QLN_CloseCaptionRefresh() { return gatedNotBuilt<129>(); }

BOOL QLN_CloseCaptionReset() { return gatedNotBuilt<130>(); }

BOOL QLN_OrrelVaneVoiceSelect(DWORD value1, DWORD value2) { return gatedNotBuilt<142>(); }

BOOL QLN_SetSubtitleTeletextFontType(DWORD bold) { return gatedNotBuilt<143>(); }

BOOL QLN_TeletextDisplayRedPage() { return gatedNotBuilt<146>(); }

BOOL QLN_TeletextDisplayGreenPage() { return gatedNotBuilt<147>(); }

BOOL QLN_TeletextDisplayYellowPage() { return gatedNotBuilt<148>(); }

BOOL QLN_TeletextDisplayBluePage() { return gatedNotBuilt<149>(); }

BOOL QLN_TeletextFuntionKeyPress(DWORD key) { return gatedNotBuilt<150>(); }

BOOL QLN_SetCloseCaptionAutoLineFeed(DWORD value1, DWORD value2) { return gatedNotBuilt<151>(); }

BOOL QLN_BMLOpen(HWND browserWindow, DWORD value) { return gatedNotBuilt<152>(); }

BOOL QLN_BMLClose() { return gatedNotBuilt<153>(); }

BOOL QLN_BMLRefresh(DWORD value) { return gatedNotBuilt<154>(); }

BOOL QLN_BMLScrollUp() { return gatedNotBuilt<155>(); }

BOOL QLN_BMLScrollDown() { return gatedNotBuilt<156>(); }

BOOL QLN_BMLSelect() { return gatedNotBuilt<157>(); }

BOOL QLN_BMLMouseDown(LONG x, LONG y) { return gatedNotBuilt<158>(); }

BOOL QLN_BMLReturnToPrevious() { return gatedNotBuilt<159>(); }

BOOL QLN_BMLMouseMove(LONG x, LONG y) { return gatedNotBuilt<160>(); }

BOOL QLN_BMLPageUp() { return gatedNotBuilt<161>(); }

BOOL QLN_BMLPageDown() { return gatedNotBuilt<162>(); }

BOOL QLN_BMLGetKernelRuningStatus(DWORD* status) { return gatedNotBuilt<163>(); }

BOOL QLN_SetTextStreamDisplayMode(DWORD mode) { return gatedNotBuilt<188>(); }

BOOL QLN_SetTextStreamDecoderMode(DWORD mode) { return gatedNotBuilt<189>(); }

BOOL QLN_SetTextStreamPageID(DWORD pageId) { return gatedNotBuilt<190>(); }
