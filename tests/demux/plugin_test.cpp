// The plug-in OrrelTSDecryptDemux as the media graph library meets it: registered, created by
// class identifier, made the graph's clock, and passing a stream through its live and record
// outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/dshow/builtin.h"
#include "platform/dshow/factory.h"
#include "platform/win32/registry.h"
#include "platform/win32/wstring.h"
#include "tests/common/built_path.h"
#include "tests/demux/demux_support.h"
#include "tests/demux/test_streams.h"

namespace demuxtest {
namespace {

// The registry lives in a folder of the test's own.
class IsolatedRegistry {
 public:
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's registry.
  IsolatedRegistry()
      : m_folder(std::filesystem::temp_directory_path() / ("demux-plugin-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_folder / "config");
    std::filesystem::create_directories(m_folder / "runtime");
    ::setenv("XDG_CONFIG_HOME", (m_folder / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
    // The reload comes after both variables are set, so that it finds the new folders and not the
    // user's own.
    win32::registryReload();
  }
  ~IsolatedRegistry() {
    // The files go before the reload, so nothing this test registered can be read back in.
    std::filesystem::remove_all(m_folder);
    win32::registryReload();
  }

 private:
  std::filesystem::path m_folder;
};

// Gives nullopt when the filter's instance key under the category cannot be opened, or when its
// FilterData value is absent or does not fit the buffer.
std::optional<dshow::RegisteredFilter> registeredFilterData() {
  const std::u16string path = u"CLSID\\" + win32::formatGuidW(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" +
                              win32::formatGuidW(CLSID_OrrelTSDecryptDemux);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  BYTE data[4096];
  DWORD size = sizeof(data);
  // On success `size` changes from the buffer's capacity to the number of bytes stored, which is
  // what the decoder must be given.
  const LSTATUS status = RegQueryValueExW(key, u"FilterData", nullptr, nullptr, data, &size);
  // Closed before the status is looked at, so the failing path releases the key too.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return dshow::decodeFilterData(data, size);
}

TEST(DemuxPlugin, IsCreatedFromItsRegistrationClocksTheGraphAndPassesTheStream) {
  // Declared before the COM scope and so destroyed after it: the registry folder outlasts
  // everything COM does here.
  IsolatedRegistry registry;
  ComScope com;
  ASSERT_EQ(win32::registerServer(testkit::builtPath(DEMUX_PLUGIN)), S_OK);
  auto data = registeredFilterData();
  ASSERT_TRUE(data.has_value());
  // Automatic graph building passes over a filter of this merit, so it has to be created by its
  // class identifier, as below.
  EXPECT_EQ(data->merit, MERIT_DO_NOT_USE);
  ASSERT_EQ(data->pins.size(), 3u);
  EXPECT_EQ(data->pins[0].name, u"Input");
  EXPECT_FALSE(data->pins[0].output);
  EXPECT_EQ(data->pins[1].name, u"Decrypt");
  EXPECT_EQ(data->pins[2].name, u"Record");
  EXPECT_TRUE(data->pins[2].output);
  {
    // The references live in an inner block, so they are all released before the unused libraries
    // are freed and the plug-in is unregistered.
    Ref<IBaseFilter> demux;
    ASSERT_EQ(CoCreateInstance(CLSID_OrrelTSDecryptDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               demux.putVoid()),
              S_OK);
    Ref<IOrrelTSDecryptDemux> control;
    ASSERT_EQ(demux->QueryInterface(IID_IOrrelTSDecryptDemux, control.putVoid()), S_OK);
    ASSERT_EQ(control->SetDTVNetworkType(4), S_OK);
    Ref<IReferenceClock> clock;
    ASSERT_EQ(demux->QueryInterface(IID_IReferenceClock, clock.putVoid()), S_OK);

    Ref<IPin> input, live, record;
    // FindPin goes by pin identifier, which here differs from the name in the registration:
    // "Stream Pin" against "Input".
    ASSERT_EQ(demux->FindPin(u"Stream Pin", input.put()), S_OK);
    ASSERT_EQ(demux->FindPin(u"Live Data Pin", live.put()), S_OK);
    ASSERT_EQ(demux->FindPin(u"Record Data Pin", record.put()), S_OK);
    auto source = dshowkit::TsPushSource::create();
    auto liveSink = dshowkit::RecordingSink::create();
    auto recordSink = FileSinkRecorder::create();
    source->setBuffers(4, 64 * 1024);
    ASSERT_EQ(dshowkit::connectPins(source->outputPin(), input.get()), S_OK);
    ASSERT_EQ(dshowkit::connectPins(live.get(), liveSink->inputPin()), S_OK);
    ASSERT_EQ(dshowkit::connectPins(record.get(), recordSink->inputPin()), S_OK);

    dshowkit::FilterSet graph({source.get(), demux.get(), liveSink.get(), recordSink.get()});
    ASSERT_EQ(graph.setSyncSource(clock.get()), S_OK);
    const auto stream = mixedPackets(300);
    // 2000 is 10 * 188 + 120, so packets straddle the samples and the filter has to cope with
    // split ones.
    source->setData(stream, dshowkit::Chunking::fixed(2000));
    ASSERT_EQ(graph.run(0), S_OK);
    ASSERT_EQ(source->deliverAll(), S_OK);
    // The live output is awaited by samples, one for each input chunk; the record output by bytes,
    // so its samples may be divided differently.
    liveSink->waitForSamples(dshowkit::Chunking::fixed(2000).cut(stream.size()).size());
    recordSink->waitForBytes(stream.size());
    EXPECT_EQ(liveSink->bytes(), stream);
    EXPECT_EQ(recordSink->bytes(), stream);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&a)));
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&b)));
    // Equal readings pass, since both calls may fall within one tick of the clock; only going
    // backwards fails.
    EXPECT_GE(b, a);
    ASSERT_EQ(graph.stop(), S_OK);
    // The clock belongs to a filter of this same graph, so a reference kept to it as sync source
    // would keep that filter alive.
    ASSERT_EQ(graph.setSyncSource(nullptr), S_OK);
    dshowkit::disconnectPins(source->outputPin(), input.get());
    dshowkit::disconnectPins(live.get(), liveSink->inputPin());
    dshowkit::disconnectPins(record.get(), recordSink->inputPin());
  }
  CoFreeUnusedLibraries();
  ASSERT_EQ(win32::unregisterServer(testkit::builtPath(DEMUX_PLUGIN)), S_OK);
  void* none = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_OrrelTSDecryptDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &none),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace demuxtest
