// The language list (every window text, one line each, from the language file of the "Language"
// setting) and the viewer's two fonts: the UI font for the language texts and the broadcast font
// for service names and event texts, each with its GDI character set and code page.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/vcl/classes.h"
#include "platform/win32/types.h"

namespace viewer {

class TextLine;

// Created by the first LoadLanguageMenuFile; line n is the text with identifier n, already turned
// into UTF-16 with the UI code page of the language it came from.
extern TStringList* LanguageMenuHolder;

extern std::u16string LanguageFontName;
extern BYTE LanguageCharset;
extern UINT LanguageCodePage;  // 0: the system code page

extern std::u16string BroadcastTextFontName;
extern BYTE BroadcastTextCharset;
// Set by SelectLocationFont and afterwards by every broadcast text conversion (the code page
// the text's character table selected).
extern UINT BroadcastCodePage;
// The "ISDBT Location" setting as SelectLocationFont was given it: 1 Japan (ARIB text), 2 to 6
// the Latin-alphabet regions, anything else the system code page.
extern DWORD IsdbtLocation;

// Sets the UI font, character set and code page of the language and loads its file from the
// install folder, replacing the list's lines. A missing or unreadable file is reported once by
// a box and leaves the list as it was.
void LoadLanguageMenuFile(DWORD language);
// The same from `folder` (the platform's form, ending in a separator), telling no one: false when
// the file cannot be read (the list stays as it was; MessageText gives the English text of a line
// it lacks). The viewer program reads its words before the windows with it, where no box can show.
bool LoadLanguageFile(DWORD language, const std::u16string& folder);
void SelectLocationFont(DWORD location);
// The broadcast font and character set for texts in `codePage` (the code page is not changed).
void SelectBroadcastTextFont(UINT codePage);

// A line the viewer reads, of the language list; empty when the list does not hold it. Only a
// TextLine is taken: a number that is not a line the viewer reads does not build.
UnicodeString LanguageText(TextLine line);
// A message of the core (a line of the core's own table): the language list's text, or the table's
// English text when the list lacks the line (a language file older than the line), with "%1" to
// "%9" replaced by `values` in order.
std::u16string MessageText(TextLine line, std::initializer_list<std::u16string_view> values = {});
// The same line as bytes in the UI code page, for texts built in that page.
std::string LanguageLineBytes(TextLine line);
// The caption of an error box in the user's language ("Error" while no language list holds it).
std::u16string ErrorCaption();

// At exit: frees the list and empties the font names.
void ReleaseLanguageResources();

}  // namespace viewer
