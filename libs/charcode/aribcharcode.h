// AribCharCodeLib: decodes broadcast text in the ARIB 8-unit code (service-information strings and
// caption or superimpose data) and reports what it finds through the callbacks of a decoder
// instance. One decode runs at a time in the whole process; callbacks run with the library's
// semaphore held and must not call the decoder again.
//
// The records here pass only between functions of this process. The 32-bit build of the system
// gives them fixed byte sizes (DecoderInfo 360, character record 56, DRCS character record 68,
// bitmap record 44, area record 32, notification record 36); here they keep those fields in that
// order but, holding native pointers, take their natural size on 64 bits.
#pragma once

#include "platform/win32/types.h"

namespace charcode {

// What AribCharCodeAPI_Decoder is fed (EntryParams.InputKind).
enum InputKind : DWORD {
  kInputTransportStream = 0,
  kInputPesPacket = 1,
  kInputCaptionPayload = 2,
  kInputPlainString = 3,
  kInputNone = 4,  // as created: decodes nothing
};

// Which default designations a statement starts with (EntryParams.DataType).
enum DataType : DWORD {
  kDataCharacterString = 0,
  kDataSuperimpose = 1,
  kDataCaption = 2,
  kDataUnset = 3,  // as created: no default designation row
};

// OnNotify kinds.
enum NotifyKind : DWORD {
  kNotifyDataGroupSetChanged = 0,  // the caption data group set changed: what is shown is reset
  kNotifyScroll = 2,       // after SCR: scroll mode and speed
  kNotifyInputDone = 3,    // after every plain string; after caption input consumed whole
  kNotifyInputPartial = 4, // caption input not consumed whole
};

inline constexpr DWORD kPlaneCount = 3;
inline constexpr DWORD kFragmentQueueCapacity = 32;
inline constexpr DWORD kDrcsStoreCapacity = 1024;

struct AreaRecord {
  DWORD TimeHigh;
  DWORD TimeLow;
  DWORD FormatWidth;
  DWORD FormatHeight;
  DWORD AreaOriginX;
  DWORD AreaOriginY;
  DWORD AreaWidth;
  DWORD AreaHeight;
};
static_assert(sizeof(AreaRecord) == 32);

struct NotifyRecord {
  DWORD Kind;
  DWORD Parameter[8];  // kind 2: scroll mode, scroll speed
};
static_assert(sizeof(NotifyRecord) == 36);

// One decoded character. Sizes are already scaled by the size codes (halved for half size).
struct CharacterRecord {
  const BYTE* Code;      // the code bytes, valid for the call
  BYTE CodeLength;       // 1 or 2
  BYTE CharacterWidth;
  BYTE HorizontalSpacing;
  BYTE CharacterHeight;
  BYTE VerticalSpacing;
  DWORD X;               // top-left corner of the character cell in the plane
  DWORD Y;
  DWORD CellWidth;
  DWORD CellHeight;
  BYTE ForegroundColor;
  BYTE BackgroundColor;
  BYTE HalfToneForegroundColor;
  BYTE HalfToneBackgroundColor;
  DWORD FlashingMode;    // FLC
  BYTE ConcealMode;      // CDC
  DWORD Rotate;          // vertical writing: draw this punctuation turned
  DWORD HighlightMode;   // HLC
  BYTE RepeatMarker;     // 1 when the character comes from an RPC repeat
  DWORD Combine;         // drawn without advancing: the next character shares the cell
};

// One DRCS character whose glyph the store holds.
struct DrcsCharacterRecord {
  const BYTE* Pattern;
  DWORD PatternLength;
  BYTE Depth;
  BYTE GlyphWidth;
  BYTE GlyphHeight;
  BYTE CharacterWidth;
  BYTE HorizontalSpacing;
  BYTE CharacterHeight;
  BYTE VerticalSpacing;
  DWORD X;
  DWORD Y;
  DWORD CellWidth;
  DWORD CellHeight;
  BYTE ForegroundColor;
  BYTE BackgroundColor;
  BYTE HalfToneForegroundColor;
  BYTE HalfToneBackgroundColor;
  DWORD FlashingMode;
  BYTE ConcealMode;
  DWORD Rotate;
  DWORD HighlightMode;
  BYTE RepeatMarker;
  DWORD Combine;
};

// Inflated PNG scanlines of a caption bitmap (each row still starts with its filter byte).
struct BitmapRecord {
  BYTE* Data;
  DWORD RowLength;
  DWORD Height;
  DWORD X;
  DWORD Y;
  DWORD VisibleWidth;
  DWORD VisibleHeight;
  DWORD ClipX;
  DWORD ClipY;
  BYTE FlcColourCount;
  BYTE* FlcColours;
};

// Callbacks get the instance id first. Each may be null. The return value is not used by the
// decoder (the conversion's character callback returns the UCS-2 unit it wrote).
using ReservedCallback = DWORD (*)(DWORD instanceId, const void* record);
using AreaChangeCallback = DWORD (*)(DWORD instanceId, const AreaRecord* record);
using CharacterCallback = DWORD (*)(DWORD instanceId, const CharacterRecord* record);
using DrcsCharacterCallback = DWORD (*)(DWORD instanceId, const DrcsCharacterRecord* record);
using BitmapCallback = DWORD (*)(DWORD instanceId, const BitmapRecord* record);
using NotifyCallback = DWORD (*)(DWORD instanceId, const NotifyRecord* record);

struct DecoderEntryParams {
  DWORD InputKind;
  DWORD DataType;
  DWORD LanguageClass;        // 0 Japanese sets, 1 Latin sets
  BYTE CurrentSetLanguageID;  // caption language number 1-8 decoded; 0 accepts any
  DWORD RequestedLanguageCode;  // ISO 639 code, big-endian in the low 24 bits
};

struct PlaneInfo {
  DWORD DisplayFormat;
  DWORD WritingDirection;  // 0 horizontal, 1 vertical
  DWORD FormatWidth;
  DWORD FormatHeight;
  DWORD DisplayAreaWidth;
  DWORD DisplayAreaHeight;
  DWORD DisplayOriginX;
  DWORD DisplayOriginY;
  DWORD CharacterWidth;
  DWORD CharacterHeight;
  DWORD HorizontalSpacing;
  DWORD VerticalSpacing;
  DWORD Coding;            // 0 8-unit code, 3 the other coding
  DWORD BitmapShown;       // the plane's first bitmap has announced the area
};

struct DecoderGlobalInfo {
  DWORD CurrentDataGroupSet;  // 0 group A, 1 group B
  DWORD CurrentPlane;
  PlaneInfo Plane[kPlaneCount];
  DWORD PreScanLayoutOverflow;  // the last pre-scan found text leaving the display area
  DWORD PreScanLineCount;       // lines (columns) the last pre-scan used
  DWORD StatementMarked;        // a statement was decoded since the caption input began
};

struct DecoderLocalInfo {
  DWORD G[4];                 // graphic-set codes designated to G0-G3
  DWORD GL;                   // which of G0-G3 is invoked into GL
  DWORD GR;
  DWORD SingleShiftSavedGL;
  DWORD SingleShift;
  // Horizontal writing: X along the line, Y the bottom of the current line. Vertical writing: Y
  // down the column, X the far (left) edge of the current column counted from the right edge.
  LONG ActivePositionX;
  LONG ActivePositionY;
  DWORD CellWidth;
  DWORD CellHeight;
  DWORD DisplayFormat;
  DWORD WritingDirection;
  DWORD FormatWidth;
  DWORD FormatHeight;
  DWORD DisplayAreaWidth;
  DWORD DisplayAreaHeight;
  DWORD DisplayOriginX;
  DWORD DisplayOriginY;
  DWORD CharacterWidth;
  DWORD CharacterHeight;
  DWORD HorizontalSpacing;
  DWORD VerticalSpacing;
  BYTE HorizontalScale;       // 1 normal, 0xFF half, 2 double
  BYTE VerticalScale;
  BYTE ForegroundColor;
  BYTE BackgroundColor;
  BYTE HalfToneForegroundColor;
  BYTE HalfToneBackgroundColor;
  BYTE Palette;
  BYTE ClearScreen;
  DWORD FlashingMode;
  BYTE ConcealMode;
  DWORD HighlightMode;
  BYTE PatternPolarity;
  BYTE WritingMode;
  BYTE Underline;             // STL/SPL
  BYTE RasterColor;
  DWORD RepeatCount;          // RPC parameter, 0 when none pending
  DWORD CurrentScrollMode;
  DWORD CurrentScrollSpeed;
  DWORD PreScanFlag;
  DWORD TimeHigh;             // time of the statement being decoded
  DWORD TimeLow;
};

// Caption fragments waiting for the rest of their PES packet.
struct CaptionFragment {
  BYTE* Data;
  DWORD Length;
  DWORD ExpectedLength;
  DWORD PesHeaderLength;
  DWORD PtsHigh;
  DWORD PtsLow;
  CaptionFragment* Next;
};

struct CaptionFragmentQueue {
  CaptionFragment* Head;
  CaptionFragment* Tail;
  DWORD Count;
  DWORD Capacity;
  DWORD SemaphoreSlot;
};

// A downloaded DRCS glyph, keyed by (code, width, height).
struct DrcsGlyph {
  DWORD CharacterCode;
  BYTE Depth;
  BYTE Width;
  BYTE Height;
  DWORD PatternLength;
  BYTE* Pattern;
  DrcsGlyph* Next;
};

struct DrcsGlyphStore {
  DrcsGlyph* Head;
  DWORD Count;
  DWORD Capacity;
  DWORD SemaphoreSlot;
};

struct DecoderInfo {
  DWORD InstanceId;
  DecoderEntryParams EntryParams;
  DecoderGlobalInfo GlobalInfo;
  DecoderLocalInfo LocalInfo;
  CaptionFragmentQueue FragmentQueue;
  DrcsGlyphStore DrcsStore;
  ReservedCallback Reserved;
  AreaChangeCallback OnAreaChange;
  CharacterCallback OnCharacter;
  DrcsCharacterCallback OnDrcsCharacter;
  BitmapCallback OnBitmap;
  NotifyCallback OnNotify;
};

// Creates an instance (InputKind 4, DataType 3, language 0, everything else cleared and the planes
// set up). Returns 1, or 0 when `out` is null or the instance, its semaphores or the library
// semaphore cannot be made.
DWORD AribCharCodeAPI_CreateDecoder(DecoderInfo** out);
// Frees the instance with its queued fragments, DRCS glyphs and semaphores; clears *p.
void AribCharCodeAPI_DestroyDecoder(DecoderInfo** p);
// Sets the display area of plane 0-2; other planes change nothing.
void AribCharCodeAPI_SetDisplayArea(DecoderInfo* instance, DWORD plane, DWORD width, DWORD height);
// Decodes one buffer as the instance's InputKind says. 1 when accepted and decoded, else 0.
DWORD AribCharCodeAPI_Decoder(DecoderInfo* instance, const BYTE* data, DWORD length, DWORD timeHigh,
                              DWORD timeLow);

// The library's trace hook: empty unless a host installs one.
using TraceFunction = void (*)(const char* text, DWORD value);
void SetAribCharCodeTrace(TraceFunction function);

}  // namespace charcode
