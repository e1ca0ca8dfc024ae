/*
 * Builds and drives the analog television part of the filter graph through DirectShow interfaces
 * and driver property sets. buildAnalogFrontChain loads and joins tuner, TV audio, crossbar and
 * capture device; it has to run first, since the controls look up their filter in gm.Components
 * and fail with E_FAIL when it is absent. The controls share gm.Analog: setting a country fills in
 * the channel plans and video standard that tuning and preconfiguration read later.
 * preconfigureAnalogDevice applies a whole configuration through those same controls, then leads
 * the capture device's sound and picture through tees to the renderers.
 */
#include "medialib/analog_graph.h"

#include <array>

#include "medialib/filter_loading.h"
#include "medialib/trace.h"
#include "platform/dshow/analog_capture.h"
#include "platform/dshow/analog_propsets.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/ksproxy/ksproxy.h"

// The analog tuner driver's own set: property 0 reads the audio standard (a u32), property 1
// resets the device (a set without data).
DEFINE_GUID(PROPSETID_AnalogTunerPrivate, 0xD12E481A, 0xD721, 0x4D89, 0x9E, 0x13, 0xB0, 0xFF, 0xF9, 0x73, 0x94, 0x71);

namespace medialib {
namespace {

using dshow::ComPtr;

constexpr char kBuild[] = "MyFilterGraph::AutoConstructFilterGraphForAnalogTV";
constexpr char kPreconfig[] = "MyFilterGraph::ATVDevicePreconfig";
constexpr char kFrequency[] = "MyFilterGraph::ATVSetFrequencyInHz";

constexpr ULONG kAudioStandardProperty = 0;
constexpr ULONG kSoftwareResetProperty = 1;
constexpr WCHAR kVbiPinName[] = u"VBI";

// The library's audio output codes and the TV audio modes they stand for.
struct AudioOutputRow {
  // rowFor matches this by equality and codesOf ORs it into a mask, so each code has to be a bit
  // of its own.
  DWORD code;
  LONG mode;
};
// The two columns differ from the third row on: LANG_A is 0x10 in DirectShow but 4 here, so a
// device mask of 0x13 (mono, stereo, language A) is reported as 1 | 2 | 4 = 7.
constexpr AudioOutputRow kAudioOutputs[] = {
    {1, AMTVAUDIO_MODE_MONO},   {2, AMTVAUDIO_MODE_STEREO}, {4, AMTVAUDIO_MODE_LANG_A},
    {8, AMTVAUDIO_MODE_LANG_B}, {16, AMTVAUDIO_MODE_LANG_C},
};

// The library's tuner modes and the tuner's.
struct TunerModeRow {
  DWORD code;  // the library's mode, or the mask it reports for the tuner's mode
  AMTunerModeType mode;
};
// Antenna and cable share the tuner's one TV mode, so put_Mode cannot tell them apart;
// setAnalogAntennaType passes that difference on as the input type.
constexpr TunerModeRow kTunerModes[] = {
    {kAnalogTunerTvAntenna, AMTUNER_MODE_TV},
    {kAnalogTunerTvCable, AMTUNER_MODE_TV},
    {kAnalogTunerFmRadio, AMTUNER_MODE_FM_RADIO},
    {kAnalogTunerAmRadio, AMTUNER_MODE_AM_RADIO},
};
// A tuner that reports TV and FM radio (1 | 2 = 3) reads as 3 | 4 = 7 in the library's codes,
// because TV stands for both antenna and cable.
constexpr TunerModeRow kAvailableModes[] = {
    {kAnalogTunerTvAntenna | kAnalogTunerTvCable, AMTUNER_MODE_TV},
    {kAnalogTunerFmRadio, AMTUNER_MODE_FM_RADIO},
    {kAnalogTunerAmRadio, AMTUNER_MODE_AM_RADIO},
};

// The crossbar input each signal source selects.
constexpr LONG kSourceConnectors[] = {PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo};

// Tells TV from radio for preconfigureAnalogDevice, which skips the country, the antenna type and
// the video format in a radio mode.
bool isTvMode(DWORD mode) { return mode == kAnalogTunerTvAntenna || mode == kAnalogTunerTvCable; }

// `iid` of a component, with the query's failure when the component or the interface is missing.
template <typename Interface>
ComPtr<Interface> query(MyFilterGraph& gm, Component c, REFIID iid, HRESULT* hr) {
  ComPtr<Interface> out;
  // A component that is not loaded is a null slot here and ends as E_FAIL with an empty pointer.
  IUnknown* object = gm.Components[indexOf(c)];
  *hr = object != nullptr ? object->QueryInterface(iid, out.putVoid()) : E_FAIL;
  // Controls such as setAnalogCountry test only the pointer and then return hr, so an empty
  // pointer must not come with a success code, nor a failure with a pointer still set.
  if (SUCCEEDED(*hr) && !out) *hr = E_NOINTERFACE;
  if (FAILED(*hr)) out.reset();
  return out;
}

// A reading's start: `out` must be given and reads 0 until the component answers.
template <typename Interface>
ComPtr<Interface> queryForReading(MyFilterGraph& gm, Component c, REFIID iid, DWORD* out, HRESULT* hr) {
  if (out == nullptr) {
    *hr = E_POINTER;
    return {};
  }
  *out = 0;
  return query<Interface>(gm, c, iid, hr);
}

// The library's codes for the modes set in `available`, by a table of code and mode rows.
template <typename Row, std::size_t N>
DWORD codesOf(LONG available, const Row (&rows)[N]) {
  DWORD codes = 0;
  for (const Row& row : rows) {
    // Device bits that no row lists are dropped, so a mask without a known mode gives 0.
    if (available & row.mode) codes |= row.code;
  }
  return codes;
}

// The mode a table gives for the library's `code`; nothing for a code it does not list.
template <typename Row, std::size_t N>
const Row* rowFor(DWORD code, const Row (&rows)[N]) {
  for (const Row& row : rows) {
    if (row.code == code) return &row;
  }
  // The setters turn this into E_FAIL, so a combined code such as 1 | 2 is refused rather than cut
  // down to one of its bits.
  return nullptr;
}

// Whether the component answers `property` of `set` for `support` (KSPROPERTY_SUPPORT_GET or
// _SET); the query's failure in *hr when it cannot even be asked.
bool propertySupported(IKsPropertySet* properties, REFGUID set, ULONG property, ULONG support, HRESULT* hr) {
  ULONG types = 0;
  *hr = properties->QuerySupported(set, property, &types);
  // False can come with a success code in *hr: the set answered but does not offer this kind of
  // access. The readers then return that success with their output still 0.
  return SUCCEEDED(*hr) && (types & support) != 0;
}

// Tries the devices of `category` in order: the first that loads and takes a connection from
// `upstream` stays in `member`; each one tried before it leaves the graph again.
HRESULT keepFirstConnecting(MyFilterGraph& gm, REFGUID category, Component member, IBaseFilter* upstream) {
  WORD count = 0;
  gm.CountingAvailableComponent(category, &count);
  // A reference to gm's own flag, not a copy: the loader is given its address, and clearing it
  // below must be seen by the next attempt.
  DWORD& loaded = gm.Loaded[indexOf(member)];
  auto* graph = gm.component<IFilterGraph>(Component::FilterGraph);
  // Device numbers start at 1. The test for 0 ends the loop when count is 65535: ++index then
  // wraps the WORD to 0, and `index <= count` alone would stay true forever.
  for (WORD index = 1; index != 0 && index <= count; ++index) {
    WCHAR friendlyName[kDeviceNameUnits] = {};
    WCHAR devicePath[kDeviceNameUnits] = {};
    gm.GetComponentFriendlyNameAndDisplayName(category, index, friendlyName, devicePath);
    const HRESULT hr = gm.LoadFilterByFriendlyName(category, member, friendlyName, devicePath, &loaded);
    if (SUCCEEDED(hr) &&
        SUCCEEDED(gm.AutoConnectFilterEachOther(kConnectDirect, upstream, gm.component<IBaseFilter>(member), nullptr, nullptr)))
      return S_OK;
    // The filter has to leave the graph while gm still holds its pointer, so releaseComponent
    // comes after. The null test covers a load that left no filter behind.
    if (loaded && graph != nullptr && gm.Components[indexOf(member)] != nullptr)
      graph->RemoveFilter(gm.component<IBaseFilter>(member));
    gm.releaseComponent(member);
    loaded = 0;
  }
  // Also reached when the category holds no device, as count is then 0.
  return E_FAIL;
}

}  // namespace

// Each device after the tuner is chosen by whether it connects to a filter already in place, which
// fixes the order: crossbar and TV audio are tried against the tuner, the capture device against
// the crossbar. A failure returns at once and leaves the filters kept so far in gm.
HRESULT buildAnalogFrontChain(MyFilterGraph& gm) {
  // The tuner loader chooses the analog category by the graph kind.
  gm.GraphKind = static_cast<DWORD>(GraphKindCode::AnalogTv);
  HRESULT hr = gm.LoadTVDeviceFilter();
  if (FAILED(hr)) {
    QuillonTrace(kBuild, "Load Analog TV Tuner Filter Failed !");
    return hr;
  }
  auto* tuner = gm.component<IBaseFilter>(Component::AnalogTuner);
  if (FAILED(keepFirstConnecting(gm, AM_KSCATEGORY_CROSSBAR, Component::AnalogCrossbar, tuner))) {
    QuillonTrace(kBuild, "No crossbar takes the tuner's output !");
    return E_FAIL;
  }
  if (FAILED(keepFirstConnecting(gm, AM_KSCATEGORY_TVAUDIO, Component::AnalogTvAudio, tuner))) {
    QuillonTrace(kBuild, "No TV audio filter takes the tuner's output !");
    return E_FAIL;
  }
  // Read only now, because keepFirstConnecting fills this slot and may have replaced its content
  // several times while trying devices.
  auto* crossbar = gm.component<IBaseFilter>(Component::AnalogCrossbar);
  if (FAILED(gm.AutoConnectFilterEachOther(kConnectDirect, gm.component<IBaseFilter>(Component::AnalogTvAudio), crossbar,
                                           nullptr, nullptr))) {
    QuillonTrace(kBuild, "Failed to Connect TV Audio Filter And Crossbar Filter !");
    return E_FAIL;
  }
  if (FAILED(keepFirstConnecting(gm, CLSID_VideoInputDeviceCategory, Component::AnalogCapture, crossbar))) {
    QuillonTrace(kBuild, "No capture device takes the crossbar's output !");
    return E_FAIL;
  }
  // The crossbar's second output (the sound) where the capture device has an input for it.
  gm.AutoConnectFilterEachOther(kConnectDirect, crossbar, gm.component<IBaseFilter>(Component::AnalogCapture), nullptr,
                                nullptr);
  return S_OK;
}

// The entries are stored even without a tuner, since tuneAnalogChannel takes its plans and
// preconfigureAnalogDevice its video standard from gm.Analog. Country 119, for instance, gives
// NTSC-M, 6 MHz, antenna channels 2 to 69, cable channels 1 to 125 and code 886; an index of 135
// or more gives empty plans and code 0.
HRESULT setAnalogCountry(MyFilterGraph& gm, DWORD country) {
  AnalogConfiguration& a = gm.Analog;
  const AnalogCountry entries = analogCountry(country);
  a.Country = country;
  a.BandwidthMHz = entries.bandwidthMHz;
  a.Broadcast = entries.broadcast;
  a.Cable = entries.cable;
  a.VideoStandard = entries.videoStandard;
  HRESULT hr;
  auto tuner = query<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, &hr);
  if (!tuner) return hr;
  // The tuner is given the telephone code, not the library's country index.
  return tuner->put_CountryCode(static_cast<LONG>(entries.countryCode));
}

// Finds the route in steps: the first input whose connector type fits the source, the first output
// that can take that input, and then the pins related to both for the sound.
HRESULT setAnalogSignalSource(MyFilterGraph& gm, DWORD source) {
  gm.Analog.SignalSource = source;
  HRESULT hr;
  auto crossbar = query<IAMCrossbar>(gm, Component::AnalogCrossbar, IID_IAMCrossbar, &hr);
  if (!crossbar) return hr;
  LONG outputs = 0;
  LONG inputs = 0;
  hr = crossbar->get_PinCounts(&outputs, &inputs);
  if (FAILED(hr) || outputs < 1 || inputs < 1) return E_FAIL;
  // Guards the index into kSourceConnectors below. The initial SignalSource of 3 is refused here
  // as well.
  if (source >= std::size(kSourceConnectors)) return E_FAIL;
  LONG input = -1;
  LONG inputRelated = -1;
  for (LONG i = 0; i < inputs && input < 0; ++i) {
    LONG related = -1;
    LONG type = 0;
    // TRUE asks about an input pin. `related` is the input that belongs with it, such as the sound
    // of a video input, and is kept for the second route.
    if (SUCCEEDED(crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type)) && type == kSourceConnectors[source]) {
      input = i;
      inputRelated = related;
    }
  }
  if (input < 0) return E_FAIL;
  LONG output = -1;
  for (LONG o = 0; o < outputs && output < 0; ++o) {
    // CanRoute answers an impossible route with S_FALSE, which is a success code, so SUCCEEDED
    // would accept it; only S_OK counts.
    if (crossbar->CanRoute(o, input) == S_OK) output = o;
  }
  if (output < 0) return E_FAIL;
  hr = crossbar->Route(output, input);
  if (FAILED(hr)) return hr;
  // The sound that belongs to the picture, where the crossbar can route it.
  LONG outputRelated = -1;
  LONG type = 0;
  if (FAILED(crossbar->get_CrossbarPinInfo(FALSE, output, &outputRelated, &type))) return S_OK;
  // -1 stands for no related pin. The picture is already routed at this point, so sound that
  // cannot be routed still gives S_OK; only a failing Route call below is reported.
  if (outputRelated < 0 || inputRelated < 0 || crossbar->CanRoute(outputRelated, inputRelated) != S_OK) return S_OK;
  return crossbar->Route(outputRelated, inputRelated);
}

HRESULT setAnalogAudioOutput(MyFilterGraph& gm, DWORD audioOutput) {
  gm.Analog.AudioOutput = audioOutput;
  HRESULT hr;
  auto audio = query<IAMTVAudio>(gm, Component::AnalogTvAudio, IID_IAMTVAudio, &hr);
  if (!audio) return hr;
  const AudioOutputRow* row = rowFor(audioOutput, kAudioOutputs);
  // The code must be exactly 1, 2, 4, 8 or 16. Anything else, 0 included, gives E_FAIL, although
  // gm.Analog already holds it.
  return row != nullptr ? audio->put_TVAudioMode(row->mode) : E_FAIL;
}

HRESULT setAnalogTunerMode(MyFilterGraph& gm, DWORD tunerMode) {
  // This value does more than set the tuner's mode: tuneAnalogChannel picks the broadcast or the
  // cable plan by it.
  gm.Analog.TunerMode = tunerMode;
  HRESULT hr;
  auto tuner = query<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, &hr);
  if (!tuner) return hr;
  const TunerModeRow* row = rowFor(tunerMode, kTunerModes);
  return row != nullptr ? tuner->put_Mode(row->mode) : E_FAIL;
}

HRESULT setAnalogAntennaType(MyFilterGraph& gm, DWORD antennaType) {
  // The antenna type is the TV mode itself: antenna or cable decides the channel plan too.
  gm.Analog.TunerMode = antennaType;
  HRESULT hr;
  auto tuner = query<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, &hr);
  if (!tuner) return hr;
  // The type is set on the input last given to setAnalogTunerDeviceIndex, so that call has to come
  // first; until then this is input 0.
  const LONG input = static_cast<LONG>(gm.Analog.TunerDeviceIndex);
  if (antennaType == kAnalogTunerTvAntenna) return tuner->put_InputType(input, TunerInputAntenna);
  if (antennaType == kAnalogTunerTvCable) return tuner->put_InputType(input, TunerInputCable);
  return E_FAIL;
}

HRESULT setAnalogTunerDeviceIndex(MyFilterGraph& gm, DWORD index) {
  gm.Analog.TunerDeviceIndex = index;
  HRESULT hr;
  auto tuner = query<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, &hr);
  if (!tuner) return hr;
  return tuner->put_ConnectInput(static_cast<LONG>(index));
}

// Sets the standard on the capture device's decoder and stores nothing in gm.Analog.
// `videoStandard & (videoStandard - 1)` clears the lowest set bit, so a nonzero value leaves 0
// only if it has a single bit: 0x10 & 0x0F = 0 passes, while 0x11 & 0x10 = 0x10 falls back to
// NTSC-M, as does the 0 of no country.
HRESULT setAnalogVideoFormat(MyFilterGraph& gm, DWORD videoStandard) {
  HRESULT hr;
  auto decoder = query<IAMAnalogVideoDecoder>(gm, Component::AnalogCapture, IID_IAMAnalogVideoDecoder, &hr);
  if (!decoder) return hr;
  hr = decoder->put_OutputEnable(TRUE);
  if (FAILED(hr)) return hr;
  // One standard bit, or NTSC-M for anything else.
  const bool oneStandard = videoStandard != 0 && (videoStandard & (videoStandard - 1)) == 0 &&
                           (videoStandard & static_cast<DWORD>(AnalogVideo_AllStandards)) != 0;
  return decoder->put_TVFormat(oneStandard ? static_cast<LONG>(videoStandard) : AnalogVideo_NTSC_M);
}

// Reads the tuner's TV capabilities before every set, because both the range check and the tuning
// flags depend on them. LastFrequencyHz changes here only after the driver has accepted the
// frequency.
AnalogFrequencyResult setAnalogFrequency(MyFilterGraph& gm, DWORD frequencyHz) {
  HRESULT hr;
  auto properties = query<IKsPropertySet>(gm, Component::AnalogTuner, IID_IKsPropertySet, &hr);
  if (!properties || !propertySupported(properties.get(), PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS,
                                        KSPROPERTY_SUPPORT_GET, &hr)) {
    QuillonTrace(kFrequency, "the tuner cannot report its TV mode capabilities");
    return AnalogFrequencyResult::Failed;
  }
  KSPROPERTY_TUNER_MODE_CAPS_S caps{};
  // Mode is an input: it tells the driver which mode's limits to fill in, so it has to be set
  // before the Get call.
  caps.Mode = AMTUNER_MODE_TV;
  ULONG returned = 0;
  hr = properties->Get(PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, instanceDataOf(&caps),
                       instanceSizeOf<KSPROPERTY_TUNER_MODE_CAPS_S>(), &caps, sizeof caps, &returned);
  if (FAILED(hr)) {
    QuillonTrace(kFrequency, "Get the tuner's mode capabilities failed");
    return AnalogFrequencyResult::Failed;
  }
  // Both limits are inclusive. A frequency of 0 skips the check and goes to the driver as it is.
  if (frequencyHz != 0 && (frequencyHz < caps.MinFrequency || frequencyHz > caps.MaxFrequency)) {
    QuillonTrace(kFrequency, "the frequency lies outside the tuner's range");
    return AnalogFrequencyResult::OutOfRange;
  }
  KSPROPERTY_TUNER_FREQUENCY_S request{};
  request.Frequency = frequencyHz;
  // A driver that does its own tuning is asked to fine-tune; with any other strategy the tuner is
  // told to go to exactly this frequency.
  request.TuningFlags =
      caps.Strategy == KS_TUNER_STRATEGY_DRIVER_TUNES ? KS_TUNER_TUNING_FINE : KS_TUNER_TUNING_EXACT;
  // Looked up from the stored index at each call. It is 0 while no country is set, and also for a
  // listed country without a code, such as index 16.
  request.Country = analogCountryCode(gm.Analog.Country);
  hr = properties->Set(PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, instanceDataOf(&request),
                       instanceSizeOf<KSPROPERTY_TUNER_FREQUENCY_S>(), &request, sizeof request);
  if (FAILED(hr)) {
    QuillonTrace(kFrequency, "Set the tuner's frequency failed");
    return AnalogFrequencyResult::Failed;
  }
  gm.Analog.LastFrequencyHz = frequencyHz;
  return AnalogFrequencyResult::Tuned;
}

// The same channel number means different carriers by mode. With country 119, channel 14 is 47125
// * 10 kHz = 471.25 MHz by antenna but 12125 * 10 kHz = 121.25 MHz by cable. Set the country and
// the tuner mode first, as both are read from gm.Analog.
HRESULT tuneAnalogChannel(MyFilterGraph& gm, DWORD channel) {
  AnalogConfiguration& a = gm.Analog;
  a.Channel = static_cast<WORD>(channel);
  HRESULT hr;
  auto tuner = query<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, &hr);
  if (!tuner) return hr;
  DWORD frequency = 0;
  if (a.TunerMode == kAnalogTunerTvAntenna) frequency = a.Broadcast.frequencyHz(channel);
  if (a.TunerMode == kAnalogTunerTvCable) frequency = a.Cable.frequencyHz(channel);
  // Stored before the tuner is asked, so it holds the plan's frequency even when tuning falls back
  // to put_Channel, and 0 when the plan gave none.
  a.LastFrequencyHz = frequency;
  if (frequency == 0) return S_OK;  // no plan for this mode, or no such channel in it
  if (setAnalogFrequency(gm, frequency) == AnalogFrequencyResult::Tuned) return S_OK;
  // The tuner knows its channels too.
  return tuner->put_Channel(static_cast<LONG>(channel), AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
}

HRESULT getAnalogVideoFormats(MyFilterGraph& gm, DWORD* formats) {
  HRESULT hr;
  auto tuner = queryForReading<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, formats, &hr);
  if (!tuner) return hr;
  LONG standards = 0;
  hr = tuner->get_AvailableTVFormats(&standards);
  // Bits outside the known video standards are cut off; if the call fails, *formats stays 0.
  if (SUCCEEDED(hr)) *formats = static_cast<DWORD>(standards) & static_cast<DWORD>(AnalogVideo_AllStandards);
  return hr;
}

HRESULT getAnalogAudioModes(MyFilterGraph& gm, DWORD* modes) {
  HRESULT hr;
  auto audio = queryForReading<IAMTVAudio>(gm, Component::AnalogTvAudio, IID_IAMTVAudio, modes, &hr);
  if (!audio) return hr;
  LONG available = 0;
  hr = audio->GetAvailableTVAudioModes(&available);
  if (SUCCEEDED(hr)) *modes = codesOf(available, kAudioOutputs);
  return hr;
}

HRESULT getAnalogTunerModes(MyFilterGraph& gm, DWORD* modes) {
  HRESULT hr;
  auto tuner = queryForReading<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, modes, &hr);
  if (!tuner) return hr;
  LONG available = 0;
  hr = tuner->GetAvailableModes(&available);
  if (SUCCEEDED(hr)) *modes = codesOf(available, kAvailableModes);
  return hr;
}

HRESULT checkAnalogChannelLock(MyFilterGraph& gm, DWORD* locked) {
  HRESULT hr;
  auto tuner = queryForReading<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, locked, &hr);
  if (!tuner) return hr;
  LONG strength = AMTUNER_NOSIGNAL;
  hr = tuner->SignalPresent(&strength);
  // Only a definite "signal present" counts. A tuner that cannot measure its signal also succeeds
  // here, and *locked then stays 0.
  if (SUCCEEDED(hr) && strength == AMTUNER_SIGNALPRESENT) *locked = 1;
  return hr;
}

// Asks the capture device's video decoder whether it has locked on to a signal, while
// checkAnalogChannelLock asks the tuner. This reading therefore does not depend on the tuner
// filter.
HRESULT checkAnalogVideoPresent(MyFilterGraph& gm, DWORD* present) {
  HRESULT hr;
  auto properties = queryForReading<IKsPropertySet>(gm, Component::AnalogCapture, IID_IKsPropertySet, present, &hr);
  if (!properties) return hr;
  if (!propertySupported(properties.get(), PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS,
                         KSPROPERTY_SUPPORT_GET, &hr))
    return hr;
  KSPROPERTY_VIDEODECODER_STATUS_S status{};
  ULONG returned = 0;
  hr = properties->Get(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, instanceDataOf(&status),
                       instanceSizeOf<KSPROPERTY_VIDEODECODER_STATUS_S>(), &status, sizeof status, &returned);
  if (SUCCEEDED(hr)) *present = status.SignalLocked;
  return hr;
}

HRESULT getAnalogAudioStandard(MyFilterGraph& gm, DWORD* standard) {
  HRESULT hr;
  auto properties = queryForReading<IKsPropertySet>(gm, Component::AnalogTuner, IID_IKsPropertySet, standard, &hr);
  if (!properties) return hr;
  if (!propertySupported(properties.get(), PROPSETID_AnalogTunerPrivate, kAudioStandardProperty,
                         KSPROPERTY_SUPPORT_GET, &hr))
    return hr;
  DWORD value = 0;
  ULONG returned = 0;
  hr = properties->Get(PROPSETID_AnalogTunerPrivate, kAudioStandardProperty, nullptr, 0, &value, sizeof value,
                       &returned);
  // A reply shorter than the value is not taken.
  if (SUCCEEDED(hr) && returned >= sizeof value) *standard = value;
  // After a short reply this is still a success code, with *standard left at 0.
  return hr;
}

// Only sends the driver the command: gm.Analog keeps its values, and none of them is applied again
// here.
HRESULT resetAnalogDevice(MyFilterGraph& gm) {
  HRESULT hr;
  auto properties = query<IKsPropertySet>(gm, Component::AnalogTuner, IID_IKsPropertySet, &hr);
  if (!properties) return hr;
  if (!propertySupported(properties.get(), PROPSETID_AnalogTunerPrivate, kSoftwareResetProperty,
                         KSPROPERTY_SUPPORT_SET, &hr))
    return hr;
  return properties->Set(PROPSETID_AnalogTunerPrivate, kSoftwareResetProperty, nullptr, 0, nullptr, 0);
}

HRESULT getAnalogChannelFrequencies(MyFilterGraph& gm, AnalogChannelFrequencies* frequencies) {
  if (frequencies == nullptr) return E_POINTER;
  HRESULT hr;
  auto tuner = query<IAMTVTuner>(gm, Component::AnalogTuner, IID_IAMTVTuner, &hr);
  if (!tuner) return hr;
  LONG video = 0;
  hr = tuner->get_VideoFrequency(&video);
  if (FAILED(hr)) return hr;
  // Written before the sound is asked for, so a failing audio query returns its error with
  // VideoFrequency already new and AudioFrequency untouched. Nothing is zeroed at the start,
  // unlike in the single-value readers.
  frequencies->VideoFrequency = static_cast<DWORD>(video);
  LONG audio = 0;
  hr = tuner->get_AudioFrequency(&audio);
  if (SUCCEEDED(hr)) frequencies->AudioFrequency = static_cast<DWORD>(audio);
  return hr;
}

namespace {

// The capture device's outputs to the tees: its first sound output to the audio tee and its
// first picture output (the VBI lines are not a picture) to the video tee, each tee loaded on
// first use. *videoConnected tells whether a picture output was found.
HRESULT connectCaptureOutputsToTees(MyFilterGraph& gm, bool* videoConnected) {
  *videoConnected = false;
  auto* capture = gm.component<IBaseFilter>(Component::AnalogCapture);
  if (capture == nullptr) return E_FAIL;
  ComPtr<IEnumPins> pins;
  HRESULT hr = capture->EnumPins(pins.put());
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  bool audioConnected = false;
  for (;;) {
    if (audioConnected && *videoConnected) break;
    IPin* raw = nullptr;
    ULONG fetched = 0;
    if (pins->Next(1, &raw, &fetched) != S_OK || raw == nullptr) break;
    // The enumerator hands over a counted reference; the smart pointer takes it, so every
    // `continue` below releases the pin.
    ComPtr<IPin> pin = ComPtr<IPin>::adopt(raw);
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    // QueryPinInfo adds a reference to the owning filter, which has to be given back or the
    // capture filter would never be freed.
    if (info.pFilter != nullptr) info.pFilter->Release();
    if (info.dir != PINDIR_OUTPUT) continue;
    // Makes sure the name ends inside the array, since the comparison with the VBI name reads up
    // to the terminator.
    info.achName[MAX_PIN_NAME - 1] = 0;
    // The pin's first media type says what it carries.
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.put())) || !types) continue;
    AM_MEDIA_TYPE* first = nullptr;
    ULONG got = 0;
    if (types->Next(1, &first, &got) != S_OK || first == nullptr) continue;
    // The type is copied out because DeleteMediaType frees the structure it lies in.
    const GUID major = first->majortype;
    DeleteMediaType(first);

    // Once one sound output is settled, further ones match neither case and are skipped; the same
    // holds for pictures.
    const bool audio = major == MEDIATYPE_Audio && !audioConnected;
    const bool video = major == MEDIATYPE_Video && !*videoConnected &&
                       std::u16string_view(info.achName) != std::u16string_view(kVbiPinName);
    if (!audio && !video) continue;
    // A configuration applied again finds its outputs on their tees already.
    ComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) {
      (audio ? audioConnected : *videoConnected) = true;
      continue;
    }
    const FixedFilter teeKind = audio ? FixedFilter::AudioInfiniteTee : FixedFilter::VideoInfiniteTee;
    const Component tee = fixedFilterRow(teeKind).member;
    // The flag keeps a tee from an earlier run in use instead of loading a second one into the
    // same member.
    if (!gm.Loaded[indexOf(tee)]) {
      hr = gm.LoadFixedFilter(teeKind);
      if (FAILED(hr)) return hr;
    }
    // Connected by pin name, because the device may have several outputs and only this one has
    // been checked for what it carries.
    hr = gm.AutoConnectFilterEachOtherBySpecifyPinName(kConnectDirect, info.achName, capture, gm.component<IBaseFilter>(tee),
                                                       nullptr, nullptr);
    if (FAILED(hr)) {
      QuillonTrace(kPreconfig, audio ? "Failed to Connect Capture Audio Pin And Audio Tee !"
                                     : "Failed to Connect Capture Video Pin And Video Tee !");
      return hr;
    }
    (audio ? audioConnected : *videoConnected) = true;
  }
  // Success does not mean that both outputs were found: a device without a picture output also
  // ends here, with *videoConnected false.
  return S_OK;
}

// Video tee, AVI decompressor, deinterlacer, video renderer; audio tee to the audio renderer.
HRESULT connectTeesToRenderers(MyFilterGraph& gm) {
  // The video tee and the video renderer must already be in gm, as neither is loaded here. Each
  // filter is loaded just before it is joined to the one upstream, and the first failure on the
  // picture side ends the work.
  HRESULT hr = gm.LoadFixedFilter(FixedFilter::AVIDecompressor);
  if (FAILED(hr)) return hr;
  hr = gm.AutoConnectFilterEachOther(kConnectDirect, gm.component<IBaseFilter>(Component::VideoTee),
                                     gm.component<IBaseFilter>(Component::AviDecompressor), nullptr, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kPreconfig, "Failed to Connect Video Tee And AVI Decompressor !");
    return hr;
  }
  hr = gm.LoadFixedFilter(FixedFilter::Deinterlace);
  if (FAILED(hr)) return hr;
  hr = gm.AutoConnectFilterEachOther(kConnectDirect, gm.component<IBaseFilter>(Component::AviDecompressor),
                                     gm.component<IBaseFilter>(Component::Deinterlacer), nullptr, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kPreconfig, "Failed to Connect AVI Decompressor And Deinterlacer !");
    return hr;
  }
  hr = gm.AutoConnectFilterEachOther(kConnectDirect, gm.component<IBaseFilter>(Component::Deinterlacer),
                                     gm.component<IBaseFilter>(Component::VideoRenderer), nullptr, nullptr);
  if (FAILED(hr)) {
    QuillonTrace(kPreconfig, "Failed to Connect Deinterlacer And Video Renderer !");
    return hr;
  }
  // A machine without sound still shows the picture.
  auto* audioTee = gm.component<IBaseFilter>(Component::AudioTee);
  auto* audioRenderer = gm.component<IBaseFilter>(Component::AudioRenderer);
  // The tee is absent, for instance, when the capture device had no sound output. The result of
  // this connection is not passed on.
  if (audioTee != nullptr && audioRenderer != nullptr)
    gm.AutoConnectFilterEachOther(kConnectDirect, audioTee, audioRenderer, nullptr, nullptr);
  return S_OK;
}

}  // namespace

// The order matters: the input index comes first because setAnalogAntennaType uses it, and the
// country comes before the video format because it supplies the standard. The first control that
// fails ends the call, before any tee is loaded.
HRESULT preconfigureAnalogDevice(MyFilterGraph& gm, const AnalogDeviceConfig& config) {
  HRESULT hr = setAnalogTunerDeviceIndex(gm, config.TunerDeviceIndex);
  if (FAILED(hr)) return hr;
  const bool tuner = config.SignalSource == kAnalogSourceTuner;
  // Composite and S-Video sources and the radio modes use no channel plan, so the tuner is not
  // given a country for them.
  if (tuner && isTvMode(config.TunerMode)) {
    hr = setAnalogCountry(gm, config.Country);
    if (FAILED(hr)) return hr;
  }
  hr = setAnalogSignalSource(gm, config.SignalSource);
  if (FAILED(hr)) return hr;
  if (tuner) {
    hr = setAnalogTunerMode(gm, config.TunerMode);
    if (FAILED(hr)) return hr;
    if (isTvMode(config.TunerMode)) {
      hr = setAnalogAntennaType(gm, config.TunerMode);
      if (FAILED(hr)) return hr;
      // Takes the standard that setAnalogCountry stored above, not one from `config`.
      hr = setAnalogVideoFormat(gm, gm.Analog.VideoStandard);
      if (FAILED(hr)) return hr;
    }
  }
  hr = setAnalogAudioOutput(gm, config.AudioOutput);
  if (FAILED(hr)) return hr;

  AnalogConfiguration& a = gm.Analog;
  // Some setters are skipped above: with a composite source neither the country nor the tuner mode
  // has been stored yet, and these assignments record them.
  a.SignalSource = config.SignalSource;
  a.Country = config.Country;
  a.TunerMode = config.TunerMode;
  a.AudioOutput = config.AudioOutput;
  a.TunerDeviceIndex = config.TunerDeviceIndex;

  // Stays false when the capture device offers no picture output; the picture chain is then left
  // out and the call still succeeds.
  bool video = false;
  hr = connectCaptureOutputsToTees(gm, &video);
  if (FAILED(hr)) return hr;
  // The picture chain is built once; a second one would take the members of the first.
  if (!video || gm.Loaded[indexOf(Component::AviDecompressor)]) return S_OK;
  return connectTeesToRenderers(gm);
}

}  // namespace medialib
