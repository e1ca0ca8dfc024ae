// The volume groups and voice buttons of the main window's two control bars. The live bar's pad
// is the master: every volume change, from either bar or from full screen, ends in
// ApplyVolumeBarPosition, which reads the volume off the live pad's offset. The tools page's voice
// group follows the program: three voice buttons for dual-mono broadcasts of the Japanese
// networks, or a list of the program's audio streams.
#include <algorithm>
#include <string>

#include "viewer/core/control_state.h"
#include "viewer/core/graph.h"
#include "viewer/core/language.h"
#include "viewer/core/media_controls.h"
#include "viewer/core/porting_callbacks.h"
#include "viewer/core/program_store.h"
#include "viewer/core/sound_picture.h"
#include "viewer/forms/FormTable.h"
#include "viewer/forms/VoicePictures.h"
#include "viewer/forms/Unit1.h"
#include "viewer/forms/Unit11.h"
#include "viewer/forms/Unit2.h"

// Turns pad positions into sound volume for both bars, and volumes back into pad positions. A
// change on the live bar calls placeLivePad and then ApplyVolumeBarPosition; a change on the
// play-file bar moves its own pad and goes on through SyncPlayFileVolumeBar. PlaceVolumePad and
// UpdateVolumeBars start from a volume instead and place both pads. SavedVolumePadOffset is shared
// by the two bars and full screen: mute stores the offset in it before the pad goes to 0, a drag
// renews it, and unmute reads it back. wireVolumeAndVoice hooks the handlers, so the pictures must
// exist before it runs.
LONGLONG SavedVolumePadOffset = 0;

namespace {

// The grab area of the live pad.
constexpr int kPadGrab = 14;
// The fills' click areas (fill coordinates).
constexpr int kFillEndArea = 10;
constexpr int kFillRowHeight = 5;
// Taken off the click's x so that the pad does not start at the pointer: a click at 40 on the fill
// gives offset 25 on the live bar and 32 on the play-file bar.
constexpr int kLiveFillPadShift = 15;
constexpr int kPlayFileFillPadShift = 8;
// The pad is never placed beyond this offset.
constexpr int kMaximumPadOffset = 72;

using forms::kFullScreenVoice;
using forms::kLiveVoice;
using forms::kNextVoice;
using forms::kPlayFileVoice;
using forms::kVoiceRadios;
using forms::show;

std::u16string picture(const char16_t* stem, const char16_t* state) { return std::u16string(stem) + state; }

// The pad offset for a click at window x on a bar's volume row, the bar's fill starting at `bar`:
// a click near either end of the row snaps the pad to that end.
int padOffsetForRowClick(int x, int bar) {
  // The result between the ends is not clamped here; the place functions do that. With the bar at
  // 230, a click at 260 gives 27, and one at 231 gives -2, which becomes 0.
  if (x <= 229) return 0;
  if (x >= 297) return kVolumePadTravel;
  return x - 3 - bar;
}

}  // namespace

// Multiplies before dividing, as the integer division would otherwise lose the fraction first. The
// result is rounded down to a whole step: 57 with a step of 10 gives 50, and 7 gives 0, so a small
// positive offset can still be silent. A step of 0 skips the rounding, which would divide by zero.
DWORD VolumeOfPadOffset(int offset, DWORD maximum, DWORD step) {
  if (offset <= 0) return 0;
  DWORD value = static_cast<DWORD>(offset) * maximum / kVolumeReadScale;
  if (step) value -= value % step;
  return value;
}

// Moves both pictures of the pad together, so that swapping them does not make it jump, and ends
// the fill at the pad's left edge. It does not set the sound volume: ApplyVolumeBarPosition has to
// follow.
void TForm1::placeLivePad(int offset) {
  offset = std::clamp(offset, 0, kMaximumPadOffset);
  const int left = Image_Live_VolumeBar->GetLeft() + offset;
  Skin->image(u"Image_VolumeBar_Pad_P")->Left = left;
  Image_VolumeBar_Pad_N->Left = left;
  Image_Live_VolumeBar->Width = offset;
}

// Touches this bar's pictures only. A user's change goes on through SyncPlayFileVolumeBar, while
// PlaceVolumePad and UpdateVolumeBars have set the live pad and the volume already.
void TForm1::placePlayFilePad(int offset) {
  offset = std::clamp(offset, 0, kMaximumPadOffset);
  const int left = Image_PlayFile_VolumeBar->GetLeft() + offset;
  Skin->image(u"Image_PlayFile_VolumeBar_Pad_M")->Left = left;
  Image_PlayFile_VolumeBar_Pad_N->Left = left;
  Image_PlayFile_VolumeBar->Width = offset;
}

void TForm1::ApplyVolumeBarPosition() {
  // The _P picture is the one read, even while hidden, so code that moves the pad must move this
  // picture before calling.
  const int offset = Skin->image(u"Image_VolumeBar_Pad_P")->GetLeft() - Image_Live_VolumeBar->GetLeft();
  const bool live = viewer::GetCurrentQuillonSource() == viewer::kSourceLive;
  TImage* fullScreenMute = Form2 ? Form2->Image_FullScreenLiveMenu_VolumeMute_N : nullptr;
  if (offset <= 0) {
    if (live) {
      Image_Live_VolumeMute_N->Visible = true;
      if (fullScreenMute) fullScreenMute->Visible = true;
    }
    viewer::SetVolume(0);
    viewer::VolumeMute();
    Image_Live_VolumeBar->Width = 0;
    return;
  }
  Image_Live_VolumeBar->Width = offset;
  if (live) {
    Image_Live_Volume_N->Visible = true;
    Image_Live_VolumeMute_N->Visible = false;
    if (fullScreenMute) fullScreenMute->Visible = false;
  }
  // These values apply if the call writes nothing; the step arrives as a byte and widens to DWORD
  // below.
  DWORD maximum = 100;
  BYTE step = 10;
  viewer::GetVolumeRange(&maximum, &step);
  viewer::SetVolume(VolumeOfPadOffset(offset, maximum, step));
}

// Places the pads for a known volume. Zero and maximum go to the ends, but a volume between them
// moves the pad only while its normal picture is hidden: then 50 of 100 gives offset 35. With the
// picture shown the pad keeps its place, and the volume is set again from there.
void TForm1::PlaceVolumePad(LONG volume) {
  DWORD maximum = 100;
  BYTE step = 10;
  viewer::GetVolumeRange(&maximum, &step);
  const int current = Skin->image(u"Image_VolumeBar_Pad_P")->GetLeft() - Image_Live_VolumeBar->GetLeft();
  int offset = current;
  if (volume <= 0) {
    offset = 0;
  } else if (static_cast<DWORD>(volume) >= maximum) {
    offset = kVolumePadTravel;
  } else if (!Image_VolumeBar_Pad_N->GetVisible() && maximum > 0) {
    offset = static_cast<int>(static_cast<DWORD>(volume) * kVolumePadTravel / maximum);
  }
  placeLivePad(offset);
  ApplyVolumeBarPosition();
  placePlayFilePad(offset);
}

// The pad is placed for the value given (the defaults' maximum on a first start), as PlaceVolumePad
// does for a stored value, wherever the pad stood before.
void TForm1::UpdateVolumeBars(LONG volume) {
  DWORD maximum = 100;
  BYTE step = 10;
  viewer::GetVolumeRange(&maximum, &step);
  int offset = 0;
  // The test of maximum guards the division. A volume of 30 of 100 gives offset 21; zero or less
  // leaves 0, which ApplyVolumeBarPosition turns into mute.
  if (volume > 0 && maximum > 0)
    offset = static_cast<DWORD>(volume) >= maximum ? kVolumePadTravel
                                                   : static_cast<int>(static_cast<DWORD>(volume) * kVolumePadTravel / maximum);
  placeLivePad(offset);
  ApplyVolumeBarPosition();
  placePlayFilePad(offset);
}

// ---- mute and unmute

void TForm1::Image_Live_Volume_MClick(TObject*) {
  show(Skin, u"Image_Live_Volume_M", false);
  Image_Live_VolumeMute_N->Visible = false;
  // Saved before the pad goes to 0, or unmute would have only 0 to return to.
  SavedVolumePadOffset = Skin->image(u"Image_VolumeBar_Pad_P")->GetLeft() - Image_Live_VolumeBar->GetLeft();
  placeLivePad(0);
  ApplyVolumeBarPosition();
}

void TForm1::Image_PlayFile_Volume_MClick(TObject*) {
  show(Skin, u"Image_PlayFile_Volume_M", false);
  SavedVolumePadOffset =
      Skin->image(u"Image_PlayFile_VolumeBar_Pad_M")->GetLeft() - Image_PlayFile_VolumeBar->GetLeft();
  Skin->image(u"Image_PlayFile_VolumeBar_Pad_M")->Left = Image_PlayFile_VolumeBar->GetLeft();
  Image_PlayFile_VolumeMute_N->Visible = true;
  SyncPlayFileVolumeBar();
}

void TForm1::Image_Live_VolumeMute_MClick(TObject*) {
  show(Skin, u"Image_Live_VolumeMute_M", false);
  // The saved value is 64 bits wide and comes from the handlers of three bars, so it is brought
  // into the pad's range before the cast to int.
  placeLivePad(static_cast<int>(std::clamp<LONGLONG>(SavedVolumePadOffset, 0, kMaximumPadOffset)));
  ApplyVolumeBarPosition();
}

void TForm1::Image_PlayFile_VolumeMute_MClick(TObject*) {
  Image_PlayFile_VolumeMute_M->Visible = false;
  Skin->image(u"Image_PlayFile_VolumeBar_Pad_M")->Left =
      Image_PlayFile_VolumeBar->GetLeft() + static_cast<int>(std::clamp<LONGLONG>(SavedVolumePadOffset, 0, kMaximumPadOffset));
  SyncPlayFileVolumeBar();
}

// ---- clicks on the fills and the volume rows

void TForm1::Image_Live_VolumeBarMouseDown(TMouseButton Button, int X, int Y) {
  if (Button != mbLeft) return;
  const int current = Skin->image(u"Image_VolumeBar_Pad_P")->GetLeft() - Image_Live_VolumeBar->GetLeft();
  // A click outside both zones keeps the present offset. X from 0 to 10 gives 0; beyond that 15 is
  // taken off, so 11 to 15 also give 0 and 50 gives 35.
  int offset = current;
  if (X >= 0 && X <= kFillEndArea && Y >= 0 && Y <= kFillRowHeight)
    offset = 0;
  else if (X > kFillEndArea && X <= 80 && Y >= 0 && Y <= kFillRowHeight)
    offset = std::max(0, X - kLiveFillPadShift);
  placeLivePad(offset);
  ApplyVolumeBarPosition();
}

void TForm1::Image_PlayFile_VolumeBarMouseDown(TMouseButton Button, int X, int Y) {
  if (Button != mbLeft) return;
  TImage* padM = Skin->image(u"Image_PlayFile_VolumeBar_Pad_M");
  // The same zones with the smaller shift: 11 gives offset 3, and 80 gives 72, the largest offset
  // allowed.
  if (X >= 0 && X <= kFillEndArea && Y >= 0 && Y <= kFillRowHeight)
    padM->Left = Image_PlayFile_VolumeBar->GetLeft();
  else if (X > kFillEndArea && X <= 80 && Y >= 0 && Y <= kFillRowHeight)
    padM->Left = Image_PlayFile_VolumeBar->GetLeft() + X - kPlayFileFillPadShift;
  SyncPlayFileVolumeBar();
}

void TForm1::Image_Live_BackGroundMouseDown(TMouseButton Button, int X, int Y) {
  if (Button != mbLeft) return;
  if (!(X > 226 && X < 300 && Y > 60 && Y < 90)) return;
  if (Skin->image(u"Image_VolumeBar_Pad_P")->GetEnabled())
    placeLivePad(padOffsetForRowClick(X, Image_Live_VolumeBar->GetLeft()));
  ApplyVolumeBarPosition();
}

bool TForm1::Image_PlayFile_BackGroundMouseDown(TMouseButton Button, int X, int Y) {
  if (Button != mbLeft) return false;
  // Both edges count here, unlike on the live bar. The result true means that the click lay in the
  // volume row, even if the pad was disabled and did not move.
  if (!(X >= 226 && X <= 300 && Y >= 60 && Y <= 90)) return false;
  if (Skin->image(u"Image_PlayFile_VolumeBar_Pad_M")->GetEnabled())
    placePlayFilePad(padOffsetForRowClick(X, Image_PlayFile_VolumeBar->GetLeft()));
  SyncPlayFileVolumeBar();
  return true;
}

// ---- voice

void TForm1::SelectVoiceButtonMouseUp(bool playFileBar, DWORD shownVoice, TMouseButton Button) {
  // shownVoice is the voice whose picture was released; the click selects the one kNextVoice gives
  // for it. Values above 2 would index past the three voices, so they are refused.
  if (Button != mbLeft || shownVoice > 2) return;
  const char16_t* const* bar = playFileBar ? kPlayFileVoice : kLiveVoice;
  const DWORD current = shownVoice;
  const DWORD next = kNextVoice[current];
  for (const char16_t* state : {u"_N", u"_M", u"_P"}) show(Skin, picture(bar[current], state).c_str(), false);
  show(Skin, picture(bar[next], u"_N").c_str(), true);
  if (Form11 && Form11->Skin)
    if (auto* radio = Form11->Skin->get<TRadioButton>(kVoiceRadios[next])) radio->Checked = true;
  if (Form2) {
    show(Form2->Skin, picture(kFullScreenVoice[current], u"_N"), false);
    show(Form2->Skin, picture(kFullScreenVoice[next], u"_N"), true);
  }
  VoiceSelection = next;
  viewer::SetVoiceSelect(next, 1);
}

void TForm1::UpdateAudioSelection() {
  if (!Form11 || !Form11->Skin) return;
  forms::FormBuilder* menu = Form11->Skin;
  const auto showControl = [menu](const char16_t* name, bool visible) {
    if (auto* c = menu->get<TControl>(name)) c->Visible = visible;
  };
  auto* list = menu->get<TComboBox>(u"ComboBox_AudioSelect");
  const bool voices = viewer::IsdbtLocation == 1;
  if (!voices && list) {
    list->Items->Clear();
    const WORD count = viewer::GetCurrentProgramAudioCount();
    for (WORD i = 1; i <= count; ++i) {
      const std::string item = "Audio " + std::to_string(i);
      list->Items->Add(std::u16string(item.begin(), item.end()));
    }
    list->ItemIndex = 0;
  }
  showControl(u"ComboBox_AudioSelect", !voices);
  for (const char16_t* name : {u"StaticText_Main", u"StaticText_MainSub", u"StaticText_Sub", u"RadioButton_Main",
                               u"RadioButton_Main_Sub", u"RadioButton_Sub"})
    showControl(name, voices);
}

// ---- wiring

void forms::WireVolumePadDrag(TImage* pad, TImage* bar, VolumePadDrag* drag, std::function<int(int offset)> place,
                              std::function<void()> apply) {
  // The handlers keep the raw pointers pad, bar and drag, so these must live as long as the pad
  // can send events.
  pad->OnMouseDown = [drag](TObject*, TMouseButton b, TShiftState, int x, int) {
    if (b != mbLeft) return;
    drag->pressX = x;
    drag->dragging = true;
  };
  pad->OnMouseMove = [pad, bar, drag, place = std::move(place), apply = std::move(apply)](TObject*, TShiftState,
                                                                                         int x, int) {
    if (!drag->dragging) return;
    // x counts from the pad's own left edge, and the pad moves under the pointer, so the shift
    // since the press is added to its present place: pad at offset 20, pressed at 5, pointer now
    // at 9 gives 24.
    int offset = pad->GetLeft() - bar->GetLeft() + (x - drag->pressX);
    if (offset <= drag->snapStart)
      offset = 0;
    else if (offset >= drag->snapEnd)
      offset = drag->travel;
    // Stores what place returns, not the raw offset, so a bar with another length can hand back
    // its result on the live pad's scale.
    SavedVolumePadOffset = place(offset);
    apply();
  };
  pad->OnMouseUp = [drag](TObject*, TMouseButton, TShiftState, int, int) { drag->dragging = false; };
}

void TForm1::wireVolumeAndVoice() {
  TImage* livePadP = Skin->image(u"Image_VolumeBar_Pad_P");
  TImage* playPadM = Skin->image(u"Image_PlayFile_VolumeBar_Pad_M");

  // The mute buttons offer unmute only while a saved offset exists.
  for (TImage* muteN : {Image_Live_VolumeMute_N, Image_PlayFile_VolumeMute_N}) {
    TImage* muteM = Skin->image(forms::partnerName(muteN->Name, u'M'));
    muteN->OnMouseMove = [this, muteN, muteM](TObject*, TShiftState, int, int) {
      HideHoverImagesExcept(muteN);
      if (SavedVolumePadOffset != 0) muteM->Visible = true;
    };
  }

  // The live pad: its grabbed picture shows over the normal one within the pad's 15 pixels.
  Image_VolumeBar_Pad_N->OnMouseMove = [this, livePadP](TObject*, TShiftState, int x, int y) {
    HideHoverImagesExcept(Image_VolumeBar_Pad_N);
    if (x >= 0 && x <= kPadGrab && y >= 0 && y <= kPadGrab && livePadP->GetEnabled()) livePadP->Visible = true;
  };
  forms::WireVolumePadDrag(
      livePadP, Image_Live_VolumeBar, &livePadDrag_,
      [this, livePadP](int offset) {
        placeLivePad(offset);
        return livePadP->GetLeft() - Image_Live_VolumeBar->GetLeft();
      },
      [this] { ApplyVolumeBarPosition(); });

  // The play-file pad: the same, its offset copied onto the live pad by SyncPlayFileVolumeBar.
  Image_PlayFile_VolumeBar_Pad_N->OnMouseMove = [this, playPadM](TObject*, TShiftState, int, int) {
    HideHoverImagesExcept(Image_PlayFile_VolumeBar_Pad_N);
    playPadM->Visible = true;
  };
  forms::WireVolumePadDrag(
      playPadM, Image_PlayFile_VolumeBar, &playFilePadDrag_,
      [this, playPadM](int offset) {
        const int bar = Image_PlayFile_VolumeBar->GetLeft();
        playPadM->Left = std::clamp(bar + offset, bar, bar + kMaximumPadOffset);
        return playPadM->GetLeft() - bar;
      },
      [this] { SyncPlayFileVolumeBar(); });

  // The fills.
  Image_Live_VolumeBar->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int y) {
    Image_Live_VolumeBarMouseDown(b, x, y);
  };
  Image_PlayFile_VolumeBar->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState, int x, int y) {
    Image_PlayFile_VolumeBarMouseDown(b, x, y);
  };

  // The wheel over a bar's volume row moves its pad, a tenth of the way a notch, up for louder.
  auto wheelOffset = [](int delta) {
    // With a travel of 70 a notch is 7 pixels. The sign is added here, and the place functions
    // clamp the sum, so turning on past an end does nothing more.
    const int step = forms::wheelSteps(delta, kVolumePadTravel / 10);
    return delta > 0 ? step : -step;
  };
  auto onVolumeRow = [](TPoint at) { return at.X >= 226 && at.X <= 300 && at.Y >= 55 && at.Y <= 95; };
  Skin->get<TPanel>(u"Panel_Live")->OnMouseWheel = [=, this](TObject*, TShiftState, int delta, TPoint at, bool& handled) {
    // Leaving handled untouched passes the wheel on when the pointer is off the volume row or the
    // pad is disabled. The row tested is about five pixels taller on either side than the click
    // area.
    if (!onVolumeRow(at) || !livePadP->GetEnabled()) return;
    handled = true;
    placeLivePad(livePadP->GetLeft() - Image_Live_VolumeBar->GetLeft() + wheelOffset(delta));
    ApplyVolumeBarPosition();
  };
  Skin->get<TPanel>(u"Panel_PlayFile")->OnMouseWheel = [=, this](TObject*, TShiftState, int delta, TPoint at,
                                                                bool& handled) {
    if (!onVolumeRow(at) || !playPadM->GetEnabled()) return;
    handled = true;
    placePlayFilePad(playPadM->GetLeft() - Image_PlayFile_VolumeBar->GetLeft() + wheelOffset(delta));
    SyncPlayFileVolumeBar();
  };

  // The voice buttons' release.
  for (bool playFile : {false, true})
    for (DWORD voice = 0; voice < 3; ++voice)
      Skin->image(picture((playFile ? kPlayFileVoice : kLiveVoice)[voice], u"_M"))->OnMouseUp =
          [this, playFile, voice](TObject*, TMouseButton b, TShiftState, int, int) {
            SelectVoiceButtonMouseUp(playFile, voice, b);
          };
}
