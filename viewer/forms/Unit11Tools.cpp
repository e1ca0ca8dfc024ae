// The menu window's tools page: picture, the language, balance, antenna power, the dual-mono voice
// or the audio stream, the commercial-skip length and the record folder. Changes apply at once but
// the language's, which shows from the next start; Select stores the settings record, the record
// folder and the language, Reset returns everything but the language to its defaults.
//
// The groups are frames with a caption. Those holding only windowed controls (antenna power, voice)
// are their controls' parents; the others lie over the page's pictures and let the mouse through,
// and their texts, bars and the folder button are the page's own, placed inside the frames.
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "platform/ui/shell.h"
#include "platform/vcl/dialogs.h"
#include "platform/win32/file.h"
#include "platform/win32/path.h"
#include "platform/win32/wstring.h"
#include "viewer/core/captions_bml.h"
#include "viewer/core/control_state.h"
#include "viewer/core/device_porting.h"
#include "viewer/core/file_utilities.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/program_store.h"
#include "viewer/core/quillon_imports.h"
#include "viewer/core/registry_settings.h"
#include "viewer/core/sound_picture.h"
#include "viewer/core/system_init.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

namespace {

using forms::Class;
using forms::ComponentRow;
using namespace forms;  // roles and flags

constexpr const char16_t* kPage = u"Panel_Page3_Tool";

// The groups at their design places, then their contents: the groups of windowed controls as
// their parents, the others' contents on the page at the group's place plus the design offset.
#define DTV_IN(gx, gy, x, y) (gx) + (x), (gy) + (y)
const ComponentRow kToolComponents[] = {
    {u"Image_Page3_BackGround", Class::Image, kPage, 4, 6, 260, 339, "Image_Page3_BackGround", kVisible, kHoverReset},
    {u"GroupBox_Color", Class::GroupBox, kPage, 7, 7, 255, 82, nullptr, kVisible, kPlain},
    {u"GroupBox_Language", Class::GroupBox, kPage, 7, 92, 255, 46, nullptr, kVisible, kPlain},
    {u"GroupBox_Balance", Class::GroupBox, kPage, 7, 140, 130, 44, nullptr, kVisible, kPlain},
    {u"GroupBox_AntennaPower", Class::GroupBox, kPage, 137, 140, 124, 44, nullptr, kVisible | kDisabled, kPlain},
    {u"RadioButton_AntennaPower_On", Class::RadioButton, u"GroupBox_AntennaPower", 12, 18, 50, 17, nullptr, kVisible | kDisabled, kPlain},
    {u"RadioButton_AntennaPower_Off", Class::RadioButton, u"GroupBox_AntennaPower", 66, 18, 50, 17, nullptr, kVisible | kDisabled, kPlain},
    {u"GroupBox_VoiceSelect", Class::GroupBox, kPage, 7, 185, 255, 52, nullptr, kVisible, kPlain},
    // Each voice's text centred over its radio button.
    {u"StaticText_Main", Class::StaticText, u"GroupBox_VoiceSelect", 0, 18, 60, 16, nullptr, kVisible, kPlain},
    {u"StaticText_MainSub", Class::StaticText, u"GroupBox_VoiceSelect", 82, 18, 90, 16, nullptr, kVisible, kPlain},
    {u"StaticText_Sub", Class::StaticText, u"GroupBox_VoiceSelect", 194, 18, 60, 16, nullptr, kVisible, kPlain},
    {u"RadioButton_Main", Class::RadioButton, u"GroupBox_VoiceSelect", 23, 36, 15, 15, nullptr, kVisible, kPlain},
    {u"RadioButton_Main_Sub", Class::RadioButton, u"GroupBox_VoiceSelect", 120, 36, 15, 15, nullptr, kVisible, kPlain},
    {u"RadioButton_Sub", Class::RadioButton, u"GroupBox_VoiceSelect", 217, 36, 15, 15, nullptr, kVisible, kPlain},
    {u"ComboBox_AudioSelect", Class::ComboBox, u"GroupBox_VoiceSelect", 15, 22, 225, 21, nullptr, 0, kPlain},
    {u"GroupBox_VideoDecoderOption", Class::GroupBox, kPage, 7, 185, 255, 52, nullptr, 0, kPlain},
    {u"ComboBox_VideoDecoderOption", Class::ComboBox, u"GroupBox_VideoDecoderOption", 15, 22, 225, 21, nullptr, kVisible, kPlain},
    {u"GroupBox_Tool_CM", Class::GroupBox, kPage, 7, 238, 255, 42, nullptr, kVisible, kPlain},
    {u"GroupBox_SetupPath", Class::GroupBox, kPage, 7, 281, 255, 64, nullptr, kVisible, kPlain},
    // The colour group's contents.
    {u"Label_Brightness", Class::TntLabel, kPage, DTV_IN(7, 7, 8, 7), 84, 14, nullptr, kVisible, kHoverReset},
    {u"Label_Contrast", Class::TntLabel, kPage, DTV_IN(7, 7, 8, 27), 84, 14, nullptr, kVisible, kHoverReset},
    {u"Label_Hue", Class::TntLabel, kPage, DTV_IN(7, 7, 8, 47), 84, 14, nullptr, kVisible, kHoverReset},
    {u"Label_Saturation", Class::TntLabel, kPage, DTV_IN(7, 7, 8, 67), 84, 14, nullptr, kVisible, kHoverReset},
    {u"TrackBar_Brightness", Class::TrackBar, kPage, DTV_IN(7, 7, 94, 5), 160, 18, nullptr, kVisible, kPlain},
    {u"TrackBar_Contrast", Class::TrackBar, kPage, DTV_IN(7, 7, 94, 25), 160, 18, nullptr, kVisible, kPlain},
    {u"TrackBar_Hue", Class::TrackBar, kPage, DTV_IN(7, 7, 94, 45), 160, 18, nullptr, kVisible, kPlain},
    {u"TrackBar_Saturation", Class::TrackBar, kPage, DTV_IN(7, 7, 94, 65), 160, 18, nullptr, kVisible, kPlain},
    // Balance.
    {u"Label_Balance", Class::TntLabel, kPage, DTV_IN(7, 140, 8, 3), 113, 14, nullptr, kVisible, kHoverReset},
    {u"TrackBar_Balance", Class::TrackBar, kPage, DTV_IN(7, 140, 8, 20), 113, 21, nullptr, kVisible, kPlain},
    // Commercial skip: the bar and its scale.
    {u"Label_Setup_CMSkip", Class::TntLabel, kPage, DTV_IN(7, 238, 8, 13), 70, 14, nullptr, kVisible, kHoverReset},
    {u"Label_CMSkip_5S", Class::TntLabel, kPage, DTV_IN(7, 238, 82, 8), 20, 12, nullptr, kVisible, kHoverReset},
    {u"Label_CMSkip_10S", Class::TntLabel, kPage, DTV_IN(7, 238, 113, 8), 20, 12, nullptr, kVisible, kHoverReset},
    {u"Label_CMSkip_15S", Class::TntLabel, kPage, DTV_IN(7, 238, 144, 8), 20, 12, nullptr, kVisible, kHoverReset},
    {u"Label_CMSkip_20S", Class::TntLabel, kPage, DTV_IN(7, 238, 175, 8), 20, 12, nullptr, kVisible, kHoverReset},
    {u"Label_CMSkip_25S", Class::TntLabel, kPage, DTV_IN(7, 238, 206, 8), 20, 12, nullptr, kVisible, kHoverReset},
    {u"Label_CMSkip_30S", Class::TntLabel, kPage, DTV_IN(7, 238, 235, 8), 20, 12, nullptr, kVisible, kHoverReset},
    {u"TrackBar_CMSkip", Class::TrackBar, kPage, DTV_IN(7, 238, 80, 24), 170, 15, nullptr, kVisible, kPlain},
    // The language, from the next start: the list by each language's own name and the note.
    {u"ComboBox_Language", Class::ComboBox, kPage, DTV_IN(7, 92, 8, 18), 104, 21, nullptr, kVisible, kPlain},
    {u"StaticText_LanguageNextStart", Class::StaticText, kPage, DTV_IN(7, 92, 118, 15), 132, 28, nullptr, 0, kPlain},
    // The record folder.
    {u"Label_SetupPath", Class::TntLabel, kPage, DTV_IN(7, 281, 8, 30), 50, 14, nullptr, kVisible, kHoverReset},
    {u"Edit_SetupPath", Class::Edit, kPage, DTV_IN(7, 281, 60, 26), 151, 24, nullptr, kVisible, kPlain},
    {u"Image_Tool_SetupPathButton_N", Class::Image, kPage, DTV_IN(7, 281, 215, 26), 28, 23, "Image_Tool_SetupPathButton_N", kVisible | kHand, kNormal},
    {u"Image_Tool_SetupPathButton_M", Class::Image, kPage, DTV_IN(7, 281, 215, 26), 28, 23, "Image_Tool_SetupPathButton_M", kHand, kPlain},
    {u"Image_Tool_SetupPathButton_P", Class::Image, kPage, DTV_IN(7, 281, 215, 26), 28, 23, "Image_Tool_SetupPathButton_P", 0, kPlain},
};
#undef DTV_IN


const char16_t* const kPictureBars[4] = {u"TrackBar_Brightness", u"TrackBar_Contrast", u"TrackBar_Hue",
                                         u"TrackBar_Saturation"};
const char16_t* const kVoiceButtonStems[3] = {u"SelectVoiceButton_Main_JAP_N", u"SelectVoiceButton_M_S_JAP_N",
                                              u"SelectVoiceButton_Sub_JAP_N"};
constexpr TColor kPageInk = 0xD8D0C9;
constexpr std::size_t kFolderUnits = viewer::kPathUnits;
constexpr char16_t kSeparator = u'\\';
const char16_t kProbeName[] = u"Test.ZZZ";
// The longest folder (with its separator) whose probe path fits in the folder's 512 units.
constexpr std::size_t kLongestUsableFolder = kFolderUnits - 1 - (sizeof kProbeName / sizeof(char16_t) - 1);

UnicodeString decimal(int value) {
  const std::string s = std::to_string(value);
  return UnicodeString(s.begin(), s.end());
}

// The picture value in force (the settings record in memory).
FLOAT storedPicture(int index) {
  switch (index) {
    case 0: return viewer::GetEnvironmentSettingCurrentDigitalBrightness();
    case 1: return viewer::GetEnvironmentSettingCurrentDigitalContrast();
    case 2: return viewer::GetEnvironmentSettingCurrentDigitalHue();
    default: return viewer::GetEnvironmentSettingCurrentDigitalSaturation();
  }
}

bool endsWithSeparator(const std::u16string& path) { return !path.empty() && path.back() == kSeparator; }

// The probe of a folder that ends with its separator; a folder too long for the probe's path
// fails it.
bool folderWritable(const std::u16string& folder) {
  if (folder.size() > kLongestUsableFolder) return false;
  const std::u16string probe = folder + kProbeName;
  return viewer::CheckDirectoryWritable(probe.c_str()) == 1;
}

bool folderExists(const std::u16string& folder) {
  HANDLE h = CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// The folder box shows and takes folders as this system writes them ('/' between names); in
// memory and in the settings a folder keeps the platform's form.
UnicodeString shownFolder(const std::u16string& folder) { return win32::fromUtf8(win32::hostPath(folder)); }
std::u16string typedFolder(const UnicodeString& shown) { return win32::platformPath(win32::toUtf8(shown)); }

void setRecordFolder(const std::u16string& folder) {
  const std::size_t n = std::min(folder.size(), kFolderUnits - 1);
  std::copy_n(folder.begin(), n, viewer::RecordFolder);
  viewer::RecordFolder[n] = 0;
}

// The nine languages by the "Language" value 1 to 9, each by its own name (the same in every
// language, so not from the language file, whose code page may lack another language's letters).
constexpr const char16_t* kLanguageOwnNames[] = {u"English",  u"Deutsch",   u"Français", u"日本語",  u"繁體中文",
                                                 u"简体中文", u"Português", u"Español",  u"Italiano"};
static_assert(std::size(kLanguageOwnNames) == viewer::kLanguageCount);

// The language the windows show: a "Language" value outside 1 to 9 read the English file.
DWORD languageInUse() {
  return viewer::LanguageCode >= 1 && viewer::LanguageCode <= viewer::kLanguageCount ? viewer::LanguageCode : 1;
}

// The language the settings hold for the next start; 0 when they hold none.
DWORD storedLanguage() {
  HKEY key = nullptr;
  if (!viewer::RegistryOpenKey(HKEY_CURRENT_USER, viewer::kApplicationKey, &key)) return 0;
  DWORD language = 0;
  if (!viewer::RegistryReadDword(key, u"Language", &language)) language = 0;
  viewer::RegistryCloseKey(key);
  return language;
}

// Only "Language" changes: the channels, bookings, recordings and record folder stay as they are.
// Registry failures are not reported: the page keeps showing the choice.
void storeLanguage(DWORD language) {
  HKEY key = nullptr;
  if (!viewer::RegistryOpenKey(HKEY_CURRENT_USER, viewer::kApplicationKey, &key)) return;
  viewer::RegistryWriteDword(key, u"Language", language);
  viewer::RegistryCloseKey(key);
}

// Registry failures are not reported: the folder in memory is changed all the same.
void storeRecordFolder() {
  HKEY key = nullptr;
  if (!viewer::RegistryOpenKey(HKEY_CURRENT_USER, viewer::kApplicationKey, &key)) return;
  viewer::RegistryWriteString(key, u"Default Record Path", viewer::RecordFolder);
  viewer::RegistryCloseKey(key);
}

}  // namespace

void TForm11::buildToolsPage() { Skin->build(kToolComponents); }

void TForm11::wireToolsPage() {
  // Frames that only draw: the mouse reaches the page's controls and pictures beneath them.
  for (const char16_t* name :
       {u"GroupBox_Color", u"GroupBox_Language", u"GroupBox_Balance", u"GroupBox_Tool_CM", u"GroupBox_SetupPath"})
    Skin->get<TGroupBox>(name)->widget()->setAttribute(Qt::WA_TransparentForMouseEvents);

  // Captions.
  struct Caption {
    const char16_t* name;
    viewer::TextLine line;
  };
  for (const Caption& c : {Caption{u"Label_Brightness", 36}, Caption{u"Label_Contrast", 37}, Caption{u"Label_Hue", 315},
                           Caption{u"Label_Saturation", 316}, Caption{u"Label_Balance", 39},
                           Caption{u"Label_SetupPath", 41}, Caption{u"Label_Setup_CMSkip", 352}})
    Skin->get<TLabel>(c.name)->Caption = forms::LanguageLine(c.line);
  Skin->get<TGroupBox>(u"GroupBox_VoiceSelect")->Caption = forms::LanguageLine(325);
  Skin->get<TStaticText>(u"StaticText_Main")->Caption = forms::LanguageLine(326);
  Skin->get<TStaticText>(u"StaticText_MainSub")->Caption = forms::LanguageLine(328);
  Skin->get<TStaticText>(u"StaticText_Sub")->Caption = forms::LanguageLine(327);
  Skin->get<TGroupBox>(u"GroupBox_AntennaPower")->Caption = forms::LanguageLine(957);
  RadioButton_AntennaPower_On->Caption = forms::LanguageLine(958);
  RadioButton_AntennaPower_Off->Caption = forms::LanguageLine(959);
  for (const char16_t* name : {u"StaticText_Main", u"StaticText_MainSub", u"StaticText_Sub"})
    if (auto* label = qobject_cast<QLabel*>(Skin->get<TStaticText>(name)->widget())) label->setAlignment(Qt::AlignCenter);
  const char16_t* scale[] = {u"Label_CMSkip_5S", u"Label_CMSkip_10S", u"Label_CMSkip_15S",
                             u"Label_CMSkip_20S", u"Label_CMSkip_25S", u"Label_CMSkip_30S"};
  // The scale's figures are in the Latin face in every language: a CJK face's tall ascent and
  // descent push them out of their 12-pixel rows.
  for (int i = 0; i < 6; ++i) {
    Skin->get<TLabel>(scale[i])->Caption = decimal(5 + 5 * i);
    Skin->get<TLabel>(scale[i])->Font->Name = forms::kLatinFace;
  }
  // The page's own texts in the light ink of the dark skin.
  for (const char16_t* name : {u"Label_Brightness", u"Label_Contrast", u"Label_Hue", u"Label_Saturation",
                               u"Label_Balance", u"Label_SetupPath", u"Label_Setup_CMSkip", u"Label_CMSkip_5S",
                               u"Label_CMSkip_10S", u"Label_CMSkip_15S", u"Label_CMSkip_20S", u"Label_CMSkip_25S",
                               u"Label_CMSkip_30S"})
    Skin->get<TLabel>(name)->Font->Color = kPageInk;
  Skin->get<TGroupBox>(u"GroupBox_VoiceSelect")->Font->Color = kPageInk;
  for (const char16_t* name : {u"StaticText_Main", u"StaticText_MainSub", u"StaticText_Sub"})
    Skin->get<TStaticText>(name)->Font->Color = kPageInk;
  // The language list, and the note that a language chosen shows from the next start.
  auto* languages = Skin->get<TComboBox>(u"ComboBox_Language");
  for (const char16_t* name : kLanguageOwnNames) languages->Items->Add(name);
  auto* languageGroup = Skin->get<TGroupBox>(u"GroupBox_Language");
  languageGroup->Caption = forms::LanguageLine(1560);
  languageGroup->Font->Color = kPageInk;
  auto* nextStart = Skin->get<TStaticText>(u"StaticText_LanguageNextStart");
  nextStart->Caption = forms::LanguageLine(1561);
  nextStart->Font->Color = kPageInk;
  if (auto* label = qobject_cast<QLabel*>(nextStart->widget())) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  languages->OnChange = [this](TObject*) { ShowLanguageNote(); };
  TImage* folderM = Skin->image(u"Image_Tool_SetupPathButton_M");
  folderM->Hint = forms::LanguageLine(119, forms::kHintCapacity);
  folderM->ShowHint = true;

  // The design values.
  for (const char16_t* name : kPictureBars) {
    auto* bar = Skin->get<TTrackBar>(name);
    bar->Min = 1;
    bar->Max = 100;
    bar->Position = 50;
    bar->Frequency = 1;
  }
  TrackBar_Balance->Min = 0;
  TrackBar_Balance->Max = 50;
  TrackBar_Balance->Position = 25;
  auto* cm = Skin->get<TTrackBar>(u"TrackBar_CMSkip");
  cm->Min = 5;
  cm->Max = 30;
  cm->Frequency = 5;
  cm->Position = 17;
  RadioButton_AntennaPower_Off->Checked = true;
  RadioButton_Main_Sub->Checked = true;

  // The record folder in its box; the box moves right when its label reaches into it.
  auto* edit = Skin->get<TEdit>(u"Edit_SetupPath");
  edit->Text = shownFolder(viewer::RecordFolder);
  edit->Hint = shownFolder(viewer::RecordFolder);
  edit->ShowHint = true;
  TLabel* pathLabel = Skin->get<TLabel>(u"Label_SetupPath");
  const int reach = pathLabel->GetLeft() + pathLabel->Canvas->TextWidth(pathLabel->GetCaption());
  if (reach > edit->GetLeft()) {
    const int d = reach - edit->GetLeft() + 5;
    edit->SetBounds(edit->GetLeft() + d, edit->GetTop(), std::max(20, edit->GetWidth() - d), edit->GetHeight());
  }

  // Handlers.
  for (int i = 0; i < 4; ++i)
    Skin->get<TTrackBar>(kPictureBars[i])->OnChange = [this, i](TObject*) { PictureBarChange(i); };
  TrackBar_Balance->OnChange = [this](TObject*) { TrackBar_BalanceChange(); };
  cm->OnChange = [cm](TObject*) {
    CMSkipSeconds = static_cast<WORD>(cm->Position);
    cm->Hint = decimal(cm->Position);
  };
  RadioButton_AntennaPower_Off->OnClick = [](TObject*) {
    viewer::QLN_DigitalTelevisionDeviceSetLNBPower(0);
    AntennaPowerOn = 0;
  };
  RadioButton_AntennaPower_On->OnClick = [](TObject*) {
    viewer::QLN_DigitalTelevisionDeviceSetLNBPower(1);
    AntennaPowerOn = 1;
  };
  RadioButton_Main->OnClick = [this](TObject*) { VoiceRadioClick(0); };
  RadioButton_Main_Sub->OnClick = [this](TObject*) { VoiceRadioClick(1); };
  RadioButton_Sub->OnClick = [this](TObject*) { VoiceRadioClick(2); };
  auto* audio = Skin->get<TComboBox>(u"ComboBox_AudioSelect");
  audio->OnChange = [audio](TObject*) {
    if (audio->ItemIndex >= 0) viewer::SelectAudioStream(static_cast<WORD>(audio->ItemIndex));
  };
  audio->OnKeyUp = [audio](TObject*, WORD&, TShiftState) {
    if (audio->ItemIndex < 0) audio->ItemIndex = 0;
  };
  TImage* folderN = Skin->image(u"Image_Tool_SetupPathButton_N");
  TImage* folderP = Skin->image(u"Image_Tool_SetupPathButton_P");
  folderN->OnMouseMove = [this, folderN, folderM](TObject*, TShiftState, int, int) {
    HideHoverImagesExcept(folderN);
    folderM->Visible = true;
  };
  folderM->OnMouseDown = [folderP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) folderP->Visible = true;
  };
  folderM->OnMouseUp = [folderP](TObject*, TMouseButton b, TShiftState, int, int) {
    if (b == mbLeft) folderP->Visible = false;
  };
  folderM->OnClick = [this](TObject* s) { Image_Tool_SetupPathButton_MClick(s); };
}

// The position of a picture value on its bar; false when the range gives none.
bool TForm11::picturePosition(int index, FLOAT value, int* position) const {
  std::array<FLOAT, 4> range{};
  if (!viewer::QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(static_cast<DWORD>(index), range.data())) return false;
  return viewer::PictureTrackBarPosition(static_cast<DWORD>(index), range, value, position);
}

void TForm11::FillToolsPage() {
  pageBalance_ = viewer::GetEnvironmentSettingCurrentAudioBalance();
  pagePicture_[0] = viewer::GetEnvironmentSettingCurrentDigitalBrightness();
  pagePicture_[1] = viewer::GetEnvironmentSettingCurrentDigitalContrast();
  pagePicture_[2] = viewer::GetEnvironmentSettingCurrentDigitalHue();
  pagePicture_[3] = viewer::GetEnvironmentSettingCurrentDigitalSaturation();

  TrackBar_Balance->Position = static_cast<int>(pageBalance_ / 2000 + 25);
  viewer::ApplyAudioBalance(pageBalance_, 0);

  DWORD acceleration = 0;
  viewer::QLN_OrrelVaneGetVideoDecoderStatusDXVA(&acceleration);
  for (int i = 0; i < 4; ++i) {
    auto* bar = Skin->get<TTrackBar>(kPictureBars[i]);
    bar->Enabled = acceleration == 0;
    if (acceleration != 0) continue;
    int position = 0;
    if (!picturePosition(i, pagePicture_[i], &position)) continue;
    bar->Position = position;
    viewer::VideoDecoderQualityAdjustment(static_cast<DWORD>(i), pagePicture_[i], 0);
  }

  pageVoice_ = VoiceSelection;
  RadioButton_Main_Sub->Checked = pageVoice_ == 1;
  RadioButton_Main->Checked = pageVoice_ == 0;
  RadioButton_Sub->Checked = pageVoice_ == 2;
  viewer::SetVoiceSelect(pageVoice_, 0);

  // The language the next start takes (the one in use unless another was chosen).
  DWORD language = storedLanguage();
  if (language < 1 || language > viewer::kLanguageCount) language = languageInUse();
  Skin->get<TComboBox>(u"ComboBox_Language")->ItemIndex = static_cast<int>(language) - 1;
  ShowLanguageNote();

  const DWORD type = viewer::QLN_CheckDigitalTVNetworkType();
  const bool antenna = type == 15 || type == 9;
  GroupBox_AntennaPower->Enabled = antenna;
  RadioButton_AntennaPower_On->Enabled = antenna;
  RadioButton_AntennaPower_Off->Enabled = antenna;
  RadioButton_AntennaPower_On->Checked = antenna && AntennaPowerOn != 0;
  RadioButton_AntennaPower_Off->Checked = antenna && AntennaPowerOn == 0;
}

// A bar moved by the user applies its value; a position set for the value already in force
// (filling the page, the core applying the stored settings) leaves that value as it is, so it does
// not creep by the bar's rounding.
void TForm11::PictureBarChange(int index) {
  auto* bar = Skin->get<TTrackBar>(kPictureBars[index]);
  bar->Hint = decimal(bar->Position);
  std::array<FLOAT, 4> range{};
  if (!viewer::QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(static_cast<DWORD>(index), range.data())) return;
  FLOAT low = 0, high = 0;
  if (!viewer::NarrowPictureRange(static_cast<DWORD>(index), range, &low, &high)) return;
  int shown = 0;
  if (viewer::PictureTrackBarPosition(static_cast<DWORD>(index), range, storedPicture(index), &shown) &&
      std::clamp(shown, bar->GetMin(), bar->GetMax()) == bar->GetPosition())
    return;
  const FLOAT step = range[2];
  const FLOAT value = step != 0.0f ? low + static_cast<FLOAT>(bar->Position) * ((high - low) / step) * 0.01f * step
                                   : low + static_cast<FLOAT>(bar->Position) / 100.0f * (high - low);
  pagePicture_[index] = value;
  viewer::VideoDecoderQualityAdjustment(static_cast<DWORD>(index), value, 0);
}

void TForm11::TrackBar_BalanceChange() {
  TrackBar_Balance->Hint = decimal(TrackBar_Balance->Position);
  if (TrackBar_Balance->Position == static_cast<int>(viewer::GetEnvironmentSettingCurrentAudioBalance() / 2000 + 25))
    return;
  pageBalance_ = static_cast<LONG>(TrackBar_Balance->Position) * 2000 - 50000;
  viewer::ApplyAudioBalance(pageBalance_, 0);
}

// All three voices update the bars' pictures on the Japanese networks (ISDBT Location 1), as the
// voice group itself shows them there.
void TForm11::VoiceRadioClick(DWORD voice) {
  VoiceSelection = voice;
  pageVoice_ = voice;
  viewer::SetVoiceSelect(voice, 0);
  if (viewer::IsdbtLocation != 1 || !Form1) return;
  const DWORD source = viewer::GetCurrentQuillonSource();
  const char16_t* prefix = source == viewer::kSourceLive   ? u"Image_"
                           : source == viewer::kSourceFile ? u"Image_PlayFile_"
                                                           : nullptr;
  for (DWORD v = 0; v < 3; ++v) {
    if (prefix)
      if (TImage* img = Form1->Skin->image(std::u16string(prefix) + kVoiceButtonStems[v])) img->Visible = v == voice;
    if (Form2 && Form2->Skin)
      if (TImage* img = Form2->Skin->image(std::u16string(u"Image_FullScreen_") + kVoiceButtonStems[v]))
        img->Visible = v == voice;
  }
}

DWORD TForm11::ChosenLanguage() const {
  const int index = Skin->get<TComboBox>(u"ComboBox_Language")->ItemIndex;
  return index >= 0 ? static_cast<DWORD>(index) + 1 : 0;
}

// The windows keep the language they started in: a language other than that one shows from the
// next start, and the page says so.
void TForm11::ShowLanguageNote() {
  const DWORD chosen = ChosenLanguage();
  Skin->get<TStaticText>(u"StaticText_LanguageNextStart")->Visible = chosen != 0 && chosen != languageInUse();
}

void TForm11::Image_Tool_SetupPathButton_MClick(TObject*) {
  auto* edit = Skin->get<TEdit>(u"Edit_SetupPath");
  UnicodeString path = typedFolder(edit->Text);
  if (!SelectDirectory(forms::LanguageLine(119), u"", path)) return;
  std::u16string folder = typedFolder(path);
  if (!endsWithSeparator(folder)) folder += kSeparator;
  if (folderWritable(folder)) {
    edit->Text = shownFolder(folder);
    edit->Hint = shownFolder(folder);
    return;
  }
  const UnicodeString text = forms::LanguageLine(333);
  MessageBoxW(nullptr, text.c_str(), u"Warning", MB_TOPMOST | MB_OK);
  edit->Text = shownFolder(viewer::RecordFolder);
  edit->Hint = shownFolder(viewer::RecordFolder);
}

void TForm11::Image_Info_Main_SlectButton_MClick(TObject*) {
  if (!Panel_Page3_Tool->GetVisible()) {
    if (Panel_Page6_BML->GetVisible()) viewer::SelectBML();
    return;
  }
  viewer::UpdateEnvironmentSetting();
  auto* edit = Skin->get<TEdit>(u"Edit_SetupPath");
  const auto show = [edit](const std::u16string& text) {
    edit->Text = shownFolder(text);
    edit->Hint = shownFolder(text);
  };
  std::u16string folder = typedFolder(edit->Text).substr(0, kFolderUnits - 1);
  // A folder that cannot be used gives way to the default one, never to the program's own folder.
  const std::u16string install = viewer::DefaultRecordFolder();
  if (!endsWithSeparator(folder) && folder.size() < kFolderUnits - 1) {
    folder += kSeparator;
    show(folder);
  }
  // A folder without room for its separator and file names is not used.
  bool usable = endsWithSeparator(folder) && folder.size() <= kLongestUsableFolder;
  if (usable && !folderExists(folder)) usable = viewer::CreateDirectoryPath(folder.c_str()) == 1;
  else if (usable) usable = folderWritable(folder);
  if (!usable) {
    folder = install;
    viewer::CreateDirectoryPath(folder.c_str());
    show(folder);
  }
  setRecordFolder(folder);
  storeRecordFolder();
  if (const DWORD language = ChosenLanguage(); language != 0 && language != storedLanguage()) storeLanguage(language);
}

void TForm11::Image_Info_Main_ResetButton_MClick(TObject* Sender) {
  if (Sender != nullptr && !Panel_Page3_Tool->GetVisible()) return;
  // Reset gives the default record folder, made when missing.
  setRecordFolder(viewer::DefaultRecordFolder());
  viewer::CreateDirectoryPath(viewer::RecordFolder);
  auto* edit = Skin->get<TEdit>(u"Edit_SetupPath");
  edit->Text = shownFolder(viewer::RecordFolder);
  edit->Hint = shownFolder(viewer::RecordFolder);
  storeRecordFolder();

  pageBalance_ = 0;
  TrackBar_Balance->Position = 25;
  viewer::ApplyAudioBalance(0, 1);

  DWORD acceleration = 0;
  viewer::QLN_OrrelVaneGetVideoDecoderStatusDXVA(&acceleration);
  for (int i = 0; i < 4; ++i) {
    auto* bar = Skin->get<TTrackBar>(kPictureBars[i]);
    bar->Enabled = acceleration == 0;
    if (acceleration != 0) continue;
    std::array<FLOAT, 4> range{};
    if (!viewer::QLN_GetOrrelVaneVideoDecoderFilterProcAmpRange(static_cast<DWORD>(i), range.data())) continue;
    pagePicture_[i] = range[3];
    int position = 0;
    if (viewer::PictureTrackBarPosition(static_cast<DWORD>(i), range, range[3], &position)) bar->Position = position;
    viewer::VideoDecoderQualityAdjustment(static_cast<DWORD>(i), range[3], 1);
  }

  VoiceSelection = 1;
  pageVoice_ = 1;
  RadioButton_Main_Sub->Checked = true;
  Skin->get<TTrackBar>(u"TrackBar_CMSkip")->Position = 17;
  CMSkipSeconds = 17;
  viewer::SetVoiceSelect(1, 1);
}
