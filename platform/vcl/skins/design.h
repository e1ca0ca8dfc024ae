// The skin's design as numbers: palette, radius, strokes and icon sizes. README.md in this folder
// says why each is what it is; change them there and here together.
#pragma once

#include <QColor>

namespace skins::design {

// One accent: a calm television blue, bright enough to read on the dark surfaces.
inline const QColor kAccent{0x3d, 0x9b, 0xe9};
// The accent where an icon sits on it: deep enough for white icons at 4.5:1.
inline const QColor kAccentDeepTop{0x26, 0x6c, 0xb0};
inline const QColor kAccentDeepBottom{0x1d, 0x58, 0x93};
// Icons on an accent face: near black.
inline const QColor kInkOnAccent{0x0b, 0x17, 0x24};
// A lit status icon on a dark chip (the accent itself is too dark there for 4.5:1).
inline const QColor kAccentLight{0x72, 0xba, 0xf6};

// Surfaces, darkest to lightest. Television is watched in dim rooms: nothing large is bright.
inline const QColor kVideo{0x0c, 0x0e, 0x11};      // where pictures go: the no-signal picture
inline const QColor kWindowTop{0x25, 0x29, 0x30};  // backgrounds, a soft top-to-bottom fall
inline const QColor kWindowBottom{0x17, 0x1a, 0x1e};
inline const QColor kSurface{0x1c, 0x1f, 0x24};   // what lies under a picture's rounded corners
inline const QColor kTitleTop{0x31, 0x36, 0x3e};  // title bars
inline const QColor kTitleBottom{0x26, 0x2a, 0x31};
inline const QColor kGroove{0x11, 0x13, 0x16};     // tracks
inline const QColor kHairline{0x36, 0x3c, 0x45};   // 1-px frames of backgrounds and tracks
inline const QColor kHighlight{0x3a, 0x40, 0x49};  // the 1-px light edge at a background's top
// An unticked check: an empty light box with a dark rim, as the switches stand on the light panels
// of the scan page.
inline const QColor kCheckFieldTop{0xf6, 0xf8, 0xfa};
inline const QColor kCheckFieldBottom{0xe1, 0xe6, 0xec};
inline const QColor kCheckRim{0x5b, 0x63, 0x6e};

// Button faces by state. Normal: a raised dark face; mouse-over: lighter with an accent rim;
// pressed: the accent itself, with a dark icon.
inline const QColor kFaceTop{0x3d, 0x44, 0x4e};
inline const QColor kFaceBottom{0x2d, 0x32, 0x3a};
inline const QColor kFaceRim{0x4c, 0x54, 0x5f};
inline const QColor kHoverTop{0x56, 0x60, 0x6d};
inline const QColor kHoverBottom{0x44, 0x4c, 0x57};
inline const QColor kPressedTop{0x35, 0x8c, 0xd6};
inline const QColor kPressedBottom{0x45, 0xa3, 0xef};  // lighter below: the face looks pushed in
// A pressed button or arrow with an icon or a word: the accent lighter still, under it in near-black.
inline const QColor kPressedIconTop{0x5a, 0xaa, 0xf0};
inline const QColor kPressedIconBottom{0x6c, 0xba, 0xf7};
// A pressed face under a window's caption (a label button, a composed wide button, a captioned
// tab): the windows write their pressed captions in muted light colours (a blue-grey, a grey), so
// the face sinks dark instead of lighting up, lighter below as the other pressed faces. Buttons go
// to a deep navy, which a caption reads on at 4.5:1; tabs, whose normal face is darker, keep the
// deep accent, darkened to hold 3:1 under theirs.
// Normal and mouse-over faces under a caption: a shade below the other faces, so that the
// windows' normal blue-grey caption keeps 3:1 on the raised face, and the mouse-over face keeps
// 3:1 under the label buttons' grey that stays the same in every state.
inline const QColor kCaptionTop{0x33, 0x39, 0x42};
inline const QColor kCaptionBottom{0x2d, 0x32, 0x3a};
inline const QColor kCaptionHoverTop{0x4e, 0x57, 0x62};
inline const QColor kCaptionHoverBottom{0x41, 0x49, 0x53};
inline const QColor kPressedCaptionTop{0x03, 0x0d, 0x1c};
inline const QColor kPressedCaptionBottom{0x07, 0x18, 0x30};
inline const QColor kPressedCaptionTabTop{0x1d, 0x58, 0x93};
inline const QColor kPressedCaptionTabBottom{0x18, 0x4a, 0x7c};
inline const QColor kTabTop{0x2a, 0x2f, 0x36};
inline const QColor kTabBottom{0x22, 0x26, 0x2c};
// A tab without an icon on a window (not over the video) carries the window's caption in black
// at rest and in a mid blue under the mouse: a light steel face, paler still under the mouse, so
// that both read at 3:1 or more; selected, it is the darkened deep accent above. A captioned tab
// over the video keeps the dark tab face: its captions there are light.
inline const QColor kCaptionTabTop{0x8e, 0x97, 0xa2};
inline const QColor kCaptionTabBottom{0x7a, 0x83, 0x8e};
inline const QColor kCaptionTabHoverTop{0xdd, 0xe4, 0xec};
inline const QColor kCaptionTabHoverBottom{0xc8, 0xd1, 0xdc};
// Knobs (pads): grey at rest, lit white under the mouse.
inline const QColor kKnobTop{0xab, 0xb3, 0xbd};
inline const QColor kKnobBottom{0x80, 0x89, 0x94};
inline const QColor kKnobRim{0x5b, 0x63, 0x6e};
inline const QColor kKnobLitTop{0xf6, 0xf8, 0xfa};
inline const QColor kKnobLitBottom{0xd3, 0xd9, 0xe0};
// Wells inside a window (panels) and the stripes of list rows.
inline const QColor kWellTop{0x14, 0x16, 0x1a};
inline const QColor kWellBottom{0x11, 0x13, 0x16};
inline const QColor kRowEven{0xe8, 0xeb, 0xef};
inline const QColor kRowOdd{0xd9, 0xdd, 0xe3};
// The stripes of a list over the video (the full-screen channel list), under light grey text.
inline const QColor kRowDarkEven{0x1e, 0x21, 0x26};
inline const QColor kRowDarkOdd{0x14, 0x16, 0x19};

// Icons and text on the dark faces.
inline const QColor kInk{0xee, 0xf1, 0xf5};
inline const QColor kInkMuted{0x8d, 0x96, 0xa1};  // unlit signal bars, the no-signal icon
inline const QColor kInkSoft{0xc9, 0xd0, 0xd8};   // the no-signal words, gallery labels

// Geometry, in 1x pixels. One corner radius for every face; thin pictures (tracks, pads) are
// fully round instead.
inline constexpr double kRadius = 6;
inline constexpr double kStroke = 1;  // rims and hairlines
inline constexpr double kOnMark = 2;  // the accent bar under a lit two-state button
inline constexpr int kSignalBars = 5;
// A disabled picture's icon: this far from its face toward the ink.
inline constexpr double kDisabledInk = 0.35;

// The icon's size for a face whose shorter side is `side` pixels: symbolic icons are drawn on a
// 16-pixel grid, so they stay on whole multiples of 4 and keep a margin of about a fifth.
inline int iconSizeFor(int side) {
  if (side >= 56) return 32;
  if (side >= 40) return 24;
  if (side >= 22) return 16;
  if (side >= 16) return 12;
  return side >= 12 ? 8 : 0;
}

}  // namespace skins::design
