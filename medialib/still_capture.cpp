// Still capture: the video renderer's current image (a packed DIB in task memory) written as a
// Windows bitmap file.
#include <limits>

#include "medialib/bitmap_file.h"
#include "medialib/graph_manager.h"
#include "medialib/trace.h"
#include "platform/com/memory.h"
#include "platform/dshow/com_ptr.h"
#include "platform/dshow/vmr.h"
#include "platform/win32/status.h"

namespace medialib {
namespace {

constexpr char kCapture[] = "MyFilterGraph::CaptureImageFromVideoFrame";

}  // namespace

HRESULT MyFilterGraph::CaptureImageFromVideoFrame(LPCWSTR path) {
  IUnknown* renderer = Components[indexOf(Component::VideoRenderer)];
  BYTE* image = nullptr;
  HRESULT hr = E_FAIL;
  if (renderer != nullptr && RendererKind == RendererKindCode::Vmr9) {
    auto control = dshow::queryInterface<IVMRWindowlessControl9>(renderer, IID_IVMRWindowlessControl9);
    hr = control ? control->GetCurrentImage(&image) : E_NOINTERFACE;
  } else if (renderer != nullptr && RendererKind == RendererKindCode::Vmr7) {
    auto control = dshow::queryInterface<IVMRWindowlessControl>(renderer, IID_IVMRWindowlessControl);
    hr = control ? control->GetCurrentImage(&image) : E_NOINTERFACE;
  }
  if (FAILED(hr)) {
    if (image != nullptr) CoTaskMemFree(image);
    QuillonTrace(kCapture, "the video renderer gave no current image");
    return hr;
  }
  if (image == nullptr) return E_FAIL;
  // The renderer sizes its block by the header it writes into it.
  hr = WritePackedDibToBitmapFile(path, image, std::numeric_limits<std::size_t>::max());
  CoTaskMemFree(image);
  if (hr == E_INVALIDARG) {
    QuillonTrace(kCapture, "the renderer's image is not a picture that can be saved");
  } else if (hr == E_FAIL) {
    QuillonTrace(kCapture, "writing the picture file failed (disk full?): no file was kept");
  } else if (hr == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
    QuillonTrace(kCapture, "a file of that name is already there and is kept: no picture was written");
  } else if (FAILED(hr)) {
    QuillonTrace(kCapture, "the picture file cannot be created: check that the record folder exists and is writable");
  }
  // Every failure is E_FAIL to the caller.
  return FAILED(hr) ? E_FAIL : S_OK;
}

}  // namespace medialib
