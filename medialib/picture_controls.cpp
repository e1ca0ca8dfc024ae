// Picture adjustment at its three places (the video renderer's processing amplifier as floats, the
// analog capture device's proc-amp as integers, the outside video decoder's own settings), the
// decoder's counters, the deinterlacer's mode, and volume and balance on the audio renderer. No
// value is kept here: a failed call leaves the component as it was.
#include "medialib/forwarding.h"
#include "medialib/graph_manager.h"
#include "medialib/outside_components.h"
#include "platform/dshow/capture.h"
#include "platform/dshow/control.h"
#include "platform/dshow/quality.h"
#include "platform/dshow/vmr.h"

namespace medialib {

namespace {

// Rises by one on every counter request made while no video decoder is in the graph, so a caller
// watching it for a stall sees it move. Changed only under ApiLock; never reset.
DWORD libraryReceiveCounter = 0;

// The renderer's mixer; only the VMR9 renderer is adjusted.
template <typename Call>
HRESULT withMixer9(MyFilterGraph& gm, Call&& call) {
  if (gm.RendererKind != RendererKindCode::Vmr9) return E_FAIL;
  return forwardTo<IVMRMixerControl9>(gm, Component::VideoRenderer, IID_IVMRMixerControl9, call);
}

HRESULT setRendererProcAmp(MyFilterGraph& gm, DWORD flag, FLOAT value) {
  return withMixer9(gm, [&](IVMRMixerControl9& mixer) {
    VMR9ProcAmpControl control{};
    control.dwSize = sizeof control;
    control.dwFlags = flag;
    switch (flag) {
      case ProcAmpControl9_Brightness:
        control.Brightness = value;
        break;
      case ProcAmpControl9_Contrast:
        control.Contrast = value;
        break;
      case ProcAmpControl9_Hue:
        control.Hue = value;
        break;
      default:
        control.Saturation = value;
        break;
    }
    return mixer.SetProcAmpControl(0, &control);
  });
}

// The video decoder the controls go to: the MPEG one when present, else the H.264 one; null
// without either.
IUnknown* videoDecoder(MyFilterGraph& gm) {
  if (IUnknown* mpeg = gm.Components[indexOf(Component::CurrentMpegVideoDecoder)]) return mpeg;
  return gm.Components[indexOf(Component::CurrentH264VideoDecoder)];
}

template <typename Call>
HRESULT withDecoder(MyFilterGraph& gm, Call&& call) {
  return forwardToObject<IVideoDecoderControl>(videoDecoder(gm), IID_IVideoDecoderControl, E_FAIL, call);
}

template <typename Call>
HRESULT withAudioRenderer(MyFilterGraph& gm, Call&& call) {
  if (gm.AudioRendererPresent == 0) return E_FAIL;
  return forwardTo<IBasicAudio>(gm, Component::AudioRenderer, IID_IBasicAudio, call);
}

}  // namespace

// ---- the renderer's processing amplifier

HRESULT MyFilterGraph::SetVideoRenderBrightness(FLOAT value) {
  return setRendererProcAmp(*this, ProcAmpControl9_Brightness, value);
}
HRESULT MyFilterGraph::SetVideoRenderContrast(FLOAT value) {
  return setRendererProcAmp(*this, ProcAmpControl9_Contrast, value);
}
HRESULT MyFilterGraph::SetVideoRenderHue(FLOAT value) { return setRendererProcAmp(*this, ProcAmpControl9_Hue, value); }
HRESULT MyFilterGraph::SetVideoRenderSaturation(FLOAT value) {
  return setRendererProcAmp(*this, ProcAmpControl9_Saturation, value);
}

HRESULT MyFilterGraph::GetRendererFilterVideoParameterAdjustmentRangeData(DWORD kind, FLOAT* range) {
  if (range == nullptr) return E_POINTER;
  // A kind outside 0-3 names no property: refused before the renderer is asked.
  static constexpr DWORD kProperties[] = {ProcAmpControl9_Brightness, ProcAmpControl9_Contrast, ProcAmpControl9_Hue,
                                          ProcAmpControl9_Saturation};
  if (kind >= std::size(kProperties)) return E_INVALIDARG;
  return withMixer9(*this, [&](IVMRMixerControl9& mixer) {
    VMR9ProcAmpControlRange r{};
    r.dwSize = sizeof r;
    r.dwProperty = kProperties[kind];
    const HRESULT hr = mixer.GetProcAmpControlRange(0, &r);
    if (FAILED(hr)) return hr;
    range[0] = r.MinValue;
    range[1] = r.MaxValue;
    range[2] = r.StepSize == 0.0f ? (r.MaxValue - r.MinValue) / 20.0f : r.StepSize;
    range[3] = r.DefaultValue;
    return hr;
  });
}

// ---- the analog capture device's proc-amp

HRESULT MyFilterGraph::SetCaptureDeviceProcAmp(LONG property, LONG value) {
  if (GraphKind != static_cast<DWORD>(GraphKindCode::AnalogTv)) return E_FAIL;
  return forwardTo<IAMVideoProcAmp>(
      *this, Component::AnalogCapture, IID_IAMVideoProcAmp,
      [&](IAMVideoProcAmp& amp) { return amp.Set(property, value, VideoProcAmp_Flags_Manual); });
}

HRESULT MyFilterGraph::GetCaptureTypeDeviceVideoProcAmpRange(DWORD kind, LONG* range) {
  if (range == nullptr) return E_POINTER;
  return forwardTo<IAMVideoProcAmp>(
      *this, Component::AnalogCapture, IID_IAMVideoProcAmp, [&](IAMVideoProcAmp& amp) {
        LONG minimum = 0, maximum = 0, step = 0, defaultValue = 0, flags = 0;
        const HRESULT hr = amp.GetRange(static_cast<LONG>(kind), &minimum, &maximum, &step, &defaultValue, &flags);
        if (FAILED(hr)) return hr;
        range[0] = minimum;
        range[1] = maximum;
        range[2] = step == 0 ? 1 : step;
        range[3] = defaultValue;
        return hr;
      });
}

// ---- the video decoder

HRESULT MyFilterGraph::SetVideoDecoderPictureSetting(DWORD setting, FLOAT value) {
  return withDecoder(*this, [&](IVideoDecoderControl& d) {
    switch (setting) {
      case 1:
        return d.SetPictureSetting1(value);
      case 2:
        return d.SetPictureSetting2(value);
      case 3:
        return d.SetPictureSetting3(value);
      case 4:
        return d.SetPictureSetting4(value);
      default:
        return E_INVALIDARG;
    }
  });
}

HRESULT MyFilterGraph::SetVideoDecoderPictureSetting(DWORD value) {
  return withDecoder(*this, [&](IVideoDecoderControl& d) { return d.SetDecoderSetting(value); });
}

HRESULT MyFilterGraph::GetOrrelVaneVideoDecoderFilterProcAmpRange(DWORD kind, FLOAT* range) {
  return withDecoder(*this, [&](IVideoDecoderControl& d) {
    return d.GetPictureSettingRange(kind, reinterpret_cast<DecoderPictureRange*>(range));
  });
}

HRESULT MyFilterGraph::GetOrrelVaneVideoDecoderReceiveDataCounter(DWORD* counter) {
  if (videoDecoder(*this) == nullptr) {
    if (counter == nullptr) return E_POINTER;
    *counter = ++libraryReceiveCounter;
    return S_OK;
  }
  return withDecoder(*this, [&](IVideoDecoderControl& d) { return d.GetReceivedDataCounter(counter); });
}

// The renderer's own quality properties: its count of pictures drawn.
HRESULT MyFilterGraph::GetVideoRendererFramesDrawn(DWORD* frames) {
  if (frames == nullptr) return E_POINTER;
  return forwardTo<IQualProp>(*this, Component::VideoRenderer, IID_IQualProp, [&](IQualProp& q) {
    int drawn = 0;
    const HRESULT hr = q.get_FramesDrawn(&drawn);
    if (SUCCEEDED(hr)) *frames = static_cast<DWORD>(std::max(drawn, 0));
    return hr;
  });
}

HRESULT MyFilterGraph::OrrelVaneGetVideoDecoderStatusDXVA(DWORD* status) {
  if (videoDecoder(*this) == nullptr) return S_OK;
  return withDecoder(*this, [&](IVideoDecoderControl& d) { return d.GetHardwareAccelerationStatus(status); });
}

// ---- deinterlacer

HRESULT MyFilterGraph::SetDeinterlaceSetting(DWORD mode) {
  DWORD code = kDeinterlaceCodeOther;
  if (mode == 1) code = kDeinterlaceCodeMode1;
  if (mode == 2) code = kDeinterlaceCodeMode2;
  if (mode == 4) code = kDeinterlaceCodeMode4;
  return forwardTo<IDeinterlaceControl>(*this, Component::Deinterlacer, IID_IDeinterlaceControl,
                                            [&](IDeinterlaceControl& d) { return d.SetDeinterlaceMode(code); });
}

// ---- volume and balance

HRESULT MyFilterGraph::SetAudioBalance(LONG value) {
  return withAudioRenderer(*this, [&](IBasicAudio& audio) { return audio.put_Balance(value); });
}

HRESULT MyFilterGraph::SetAudioVolume(LONG value) {
  return withAudioRenderer(*this, [&](IBasicAudio& audio) { return audio.put_Volume(value); });
}

}  // namespace medialib
