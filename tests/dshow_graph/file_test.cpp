// The file source and the file writer: a file copied byte-exact through a graph (the writer
// pulling from the source), a pushed stream written in order, the reader's requests at the end
// of the file, its time-outs and flushing, the type it recognises, and the errors of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/dshow/allocator.h"
#include "platform/dshow/file_source.h"
#include "platform/dshow/standard_filters.h"
#include "platform/dshow/taskmem.h"
#include "platform/win32/file.h"
#include "tests/dshow_graph/graph_support.h"
#include "tests/dshow_kit/ts_source.h"

namespace graphtest {
namespace {

using FileGraph = GraphTest;

// Runs the file reader and the file writer on real files in the test's folder and compares the
// bytes on disk with the patterns that went in. Data reaches the writer by two routes: pulled from
// the reader on the writer's side, or pushed by a source that the test drives by hand. The output
// name is settled when the graph runs and the file is closed when it stops, so tests read the
// output only after Stop. The reader is also used without a graph, to check its requests, its type
// detection and its errors. Paths are widened one byte at a time, which suits plain ASCII names.
std::u16string wide(const std::filesystem::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

// Replaces any earlier content. The stream closes on return, so the file is complete before a
// filter opens it.
void writeFile(const std::filesystem::path& p, const std::vector<BYTE>& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened comes back as an empty vector, the same as a file of no bytes.
std::vector<BYTE> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the file before the filter is used, because the reader has no output pin until a file is
// open. A caller that passes a source pointer receives a reference of its own and must release it.
ComPtr<IBaseFilter> loadedReader(GraphTest& t, const std::filesystem::path& p, IFileSourceFilter** source = nullptr) {
  ComPtr<IBaseFilter> reader;
  EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.putVoid()),
            S_OK);
  auto file = dshow::queryInterface<IFileSourceFilter>(reader.get(), IID_IFileSourceFilter);
  EXPECT_EQ(file->Load(wide(p).c_str(), nullptr), S_OK);
  if (source) *source = file.detach();
  (void)t;
  return reader;
}

TEST_F(FileGraph, CopiesAFileByteExact) {
  // Size 0 checks that a copy with no data still completes and size 1 the smallest read, while
  // 300,001 is odd and so ends on no even block boundary.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{300'001}}) {
    SCOPED_TRACE(size);
    const auto data = pattern(size, 13);
    const auto in = folder / "in.bin";
    const auto out = folder / "out.bin";
    writeFile(in, data);
    std::filesystem::remove(out);  // the writer never writes over a file there
    auto graph = newGraph();
    auto reader = loadedReader(*this, in);
    auto writer = newFilter(CLSID_FileWriter);
    auto sink = dshow::queryInterface<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
    ASSERT_EQ(sink->SetFileName(wide(out).c_str(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(reader.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.get(), u"Writer"), S_OK);
    ASSERT_EQ(graph->Render(findPin(reader.get(), u"Output").get()), S_OK);
    auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
    auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // The writer pulls on its own, so the test has to wait for completion here; stopping earlier
    // would cut the copy short.
    ASSERT_EQ(events->WaitForCompletion(INFINITE, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);  // closes the file
    EXPECT_EQ(readFile(out), data);
  }
}

TEST_F(FileGraph, StopInTheMiddleOfACopyEndsThePull) {
  const auto data = pattern(4'000'000, 3);
  writeFile(folder / "big.bin", data);
  auto graph = newGraph();
  // The pull may be stopped at any point, even before the first byte is written, so the test fixes
  // no size for the partial file.
  auto reader = loadedReader(*this, folder / "big.bin");
  auto writer = newFilter(CLSID_FileWriter);
  auto sink = dshow::queryInterface<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
  ASSERT_EQ(sink->SetFileName(wide(folder / "partial.bin").c_str(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(reader.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(writer.get(), u"Writer"), S_OK);
  ASSERT_EQ(graph->Connect(findPin(reader.get(), u"Output").get(), findPin(writer.get(), u"in").get()), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  // Whatever was written is a prefix of the file, in order.
  const auto written = readFile(folder / "partial.bin");
  // Must hold before the comparison below, which walks the whole of the written file and would
  // otherwise run past the end of the source data.
  ASSERT_LE(written.size(), data.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
  // And the graph runs again from the start, into a new file: the one it left is kept as it is.
  ASSERT_EQ(control->Run(), S_OK);
  auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(INFINITE, &code), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(readFile(folder / "partial.bin"), written);
  // The second run finds partial.bin under its name and moves on to a numbered one. It holds the
  // entire file, which shows that the pull began again at byte 0 and not where the first run
  // stopped.
  EXPECT_EQ(readFile(folder / "partial-2.bin"), data);
}

TEST_F(FileGraph, WritesAPushedStreamInOrder) {
  const auto data = pattern(188 * 50 + 3, 11);
  auto source = dshowkit::TsPushSource::create();
  // These sizes cut across the 188-byte packets, and the total of 9403 bytes is no packet
  // multiple, so the writer must take samples as plain bytes.
  source->setData(data, dshowkit::Chunking::list({188, 1000, 7}));
  auto writer = newFilter(CLSID_FileWriter);
  auto sink = dshow::queryInterface<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
  auto graph = newGraph();
  ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(writer.get(), u"Writer"), S_OK);
  ASSERT_EQ(graph->Render(source->outputPin()), S_OK);
  auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
  EXPECT_EQ(control->Run(), E_FAIL);  // no file name yet
  // Starts at a value that is no filter state, so the check proves that GetState filled it in
  // after the failed run.
  OAFilterState fs = -1;
  EXPECT_EQ(control->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Stopped);

  const auto out = folder / "push.ts";
  ASSERT_EQ(sink->SetFileName(wide(out).c_str(), nullptr), S_OK);
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::u16string(name), wide(out));
  // SetFileName was given no media type, yet the transport stream type of the connection comes
  // back.
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
  dshow::taskFree(name);
  FreeMediaType(mt);

  ASSERT_EQ(control->Run(), S_OK);
  // The name can change only while the graph is stopped, as the file of the present run is already
  // chosen.
  EXPECT_EQ(sink->SetFileName(u"/elsewhere", nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(source->deliverAll(), S_OK);
  auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
  LONG code = 0;
  // A time-out of 0 is enough: deliverAll ran on this thread through to the end of stream, so
  // completion must be posted already.
  ASSERT_EQ(events->WaitForCompletion(0, &code), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(readFile(out), data);

  // A folder that does not exist fails the start, and the graph stays stopped.
  ASSERT_EQ(sink->SetFileName(wide(folder / "missing" / "x.ts").c_str(), nullptr), S_OK);
  EXPECT_EQ(control->Run(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

// The writer never writes over a file already under its name, and stops writing (as at a full
// disk) when another program removes its file or puts another in its place: what it wrote after
// would reach no file anyone can open.
TEST_F(FileGraph, TheWriterKeepsAFileThereAndFailsWhenItsFileIsRemovedOrReplaced) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    const auto out = folder / (replaced ? "replaced.ts" : "removed.ts");
    const auto numbered = folder / (replaced ? "replaced-2.ts" : "removed-2.ts");
    const auto before = pattern(1000, 5);
    // The name is taken before the run, which forces the writer on to the "-2" name.
    writeFile(out, before);
    auto source = dshowkit::TsPushSource::create();
    // A second delivery follows in the same run, so the first must not end the stream.
    source->setEndOfStream(false);
    const auto first = pattern(188 * 6000, 7);
    // 1,128,000 bytes in samples of 18,800 bytes make 60 samples for each delivery.
    source->setData(first, dshowkit::Chunking::fixed(188 * 100));
    auto writer = newFilter(CLSID_FileWriter);
    auto sink = dshow::queryInterface<IFileSinkFilter>(writer.get(), IID_IFileSinkFilter);
    auto graph = newGraph();
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer.get(), u"Writer"), S_OK);
    ASSERT_EQ(graph->Render(source->outputPin()), S_OK);
    ASSERT_EQ(sink->SetFileName(wide(out).c_str(), nullptr), S_OK);
    auto control = dshow::queryInterface<IMediaControl>(graph.get(), IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    LPOLESTR name = nullptr;
    // After the run starts, GetCurFile reports the file really in use and not the name that was
    // asked for.
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), wide(numbered));
    dshow::taskFree(name);
    ASSERT_EQ(source->deliverAll(), S_OK);

    std::filesystem::remove(numbered);
    const auto other = pattern(500, 9);
    // Another file under the same name must not pass for the writer's own, so both rounds expect
    // the same "file not found" error.
    if (replaced) writeFile(numbered, other);
    source->setData(pattern(188 * 6000, 8), dshowkit::Chunking::fixed(188 * 100));
    // The writer's failure travels back through the source as the result of the delivery. It may
    // come at any of the 60 samples, so the test does not count how many were accepted.
    EXPECT_EQ(source->deliverAll(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    auto events = dshow::queryInterface<IMediaEventEx>(graph.get(), IID_IMediaEventEx);
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    // The abort must be the first event waiting, and it carries the writer's error in its first
    // parameter. With a time-out of 0 it has to be posted by the time deliverAll returns.
    ASSERT_EQ(events->GetEvent(&code, &param1, &param2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(param1), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    events->FreeEventParams(code, param1, param2);
    ASSERT_EQ(control->Stop(), S_OK);
    // Neither the file that was there at the start nor the one put in the writer's place may have
    // changed.
    EXPECT_EQ(readFile(out), before);
    if (replaced) EXPECT_EQ(readFile(numbered), other);
  }
}

TEST_F(FileGraph, RecognisesTheFileTypeFromItsFirstBytes) {
  const GUID kMpeg1Video = {0xE436EB86, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  const GUID kMpeg1Audio = {0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  const GUID kDts = {0xE06D8033, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
  const GUID kMidi = {0x7364696D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  struct Case {
    const char* name;
    std::vector<BYTE> head;
    GUID subtype;
  };
  std::vector<BYTE> ts(376, 0);
  // The sync byte stands at 0 and again one packet of 188 bytes later, with zeros everywhere else,
  // so the repeat is what marks this as a transport stream.
  ts[0] = ts[188] = 0x47;
  // Several rows share their opening bytes, so the first four are not enough to decide. The
  // program and system streams part at the fifth byte, 0x44 against 0x21; AVI and WAVE at offset
  // 8, after the same RIFF start; the two video rows at offset 11, 0xB5 against 0xB8. Content that
  // is not recognised, even an empty file, still loads and gets the null subtype.
  const Case cases[] = {
      {"transport stream", ts, MEDIASUBTYPE_MPEG2_TRANSPORT},
      {"MPEG-2 program stream", {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1}, MEDIASUBTYPE_MPEG2_PROGRAM},
      {"MPEG-1 system stream", {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1}, MEDIASUBTYPE_MPEG1System},
      {"AVI", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, MEDIASUBTYPE_Avi},
      {"WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, MEDIASUBTYPE_WAVE},
      {"MPEG-2 video", {0, 0, 1, 0xB3, 0x14, 0, 0xF0, 0x13, 0, 0, 1, 0xB5, 0x14}, MEDIASUBTYPE_MPEG2_VIDEO},
      {"MPEG-1 video", {0, 0, 1, 0xB3, 0x14, 0, 0xF0, 0x13, 0, 0, 1, 0xB8}, kMpeg1Video},
      {"MPEG-1 layer III with a tag", {'I', 'D', '3', 4, 0}, kMpeg1Audio},
      {"MPEG-1 layer II frame", {0xFF, 0xFD, 0x90, 0x04}, kMpeg1Audio},
      {"MPEG-2 lower-rate frame", {0xFF, 0xF3, 0x90, 0x04}, MEDIASUBTYPE_MPEG2_AUDIO},
      {"AC-3", {0x0B, 0x77, 0x12, 0x34}, MEDIASUBTYPE_DOLBY_AC3},
      {"DTS", {0x7F, 0xFE, 0x80, 0x01, 0}, kDts},
      {"MIDI", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, kMidi},
      {"bytes that only start like an audio frame", {0xFF, 0xE0, 0xF0}, MEDIASUBTYPE_NULL},
      {"unknown", {1, 2, 3}, MEDIASUBTYPE_NULL},
      {"empty", {}, MEDIASUBTYPE_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(folder / "typed", c.head);
    IFileSourceFilter* source = nullptr;
    // The reader holds the file open and lives for one pass only, so the next pass can write the
    // same file afresh.
    auto reader = loadedReader(*this, folder / "typed", &source);
    // Takes over the reference that loadedReader detached, so it is released at the end of the
    // pass.
    ComPtr<IFileSourceFilter> owned = ComPtr<IFileSourceFilter>::adopt(source);
    AM_MEDIA_TYPE mt{};
    LPOLESTR name = nullptr;
    ASSERT_EQ(owned->GetCurFile(&name, &mt), S_OK);
    dshow::taskFree(name);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, c.subtype);
    FreeMediaType(mt);
  }
}

TEST_F(FileGraph, ReaderAnswersRequestsAtTheEndOfTheFileAndFlushes) {
  const auto data = pattern(1000, 5);
  writeFile(folder / "r.bin", data);
  auto reader = loadedReader(*this, folder / "r.bin");
  auto pin = findPin(reader.get(), u"Output");
  auto async = dshow::queryInterface<IAsyncReader>(pin.get(), IID_IAsyncReader);
  ASSERT_TRUE(async);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(async->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 1000);

  BYTE buffer[600];
  EXPECT_EQ(async->SyncRead(100, 50, buffer), S_OK);
  EXPECT_TRUE(std::equal(buffer, buffer + 50, data.begin() + 100));
  // Only bytes 900 to 999 exist, so the read is cut to 100 bytes and reported as S_FALSE, not as
  // an error.
  EXPECT_EQ(async->SyncRead(900, 600, buffer), S_FALSE);  // 100 bytes were left
  EXPECT_EQ(async->SyncRead(-1, 10, buffer), E_INVALIDARG);

  // Two buffers of 512 bytes. A sample that is not released soon leaves the next GetBuffer waiting
  // without end.
  ALLOCATOR_PROPERTIES props{2, 512, 1, 0};
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(async->RequestAllocator(nullptr, &props, allocator.put()), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  auto request = [&](LONGLONG position, LONGLONG length, DWORD_PTR user) {
    IMediaSample* s = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    // Requests give their byte range as sample times, at 10,000,000 units a byte. Position 800
    // with length 512 becomes 8,000,000,000 to 13,120,000,000.
    REFERENCE_TIME start = position * 10'000'000, stop = (position + length) * 10'000'000;
    s->SetTime(&start, &stop);
    HRESULT hr = async->Request(s, user);
    // Drops only this function's reference. A queued request stays alive in the reader, while a
    // refused one returns its buffer to the pool.
    s->Release();
    return hr;
  };
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  EXPECT_EQ(async->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
  EXPECT_EQ(done, nullptr);

  ASSERT_EQ(request(0, 512, 1), S_OK);
  ASSERT_EQ(request(800, 512, 2), S_OK);
  ASSERT_EQ(async->WaitForNext(INFINITE, &done, &user), S_OK);
  EXPECT_EQ(user, 1u);
  EXPECT_EQ(done->GetActualDataLength(), 512);
  done->Release();
  ASSERT_EQ(async->WaitForNext(INFINITE, &done, &user), S_FALSE);  // stopped at the end of the file
  EXPECT_EQ(user, 2u);
  // The request ran from 800 to 1312 in a file of 1000 bytes, which leaves 200.
  EXPECT_EQ(done->GetActualDataLength(), 200);
  BYTE* p = nullptr;
  done->GetPointer(&p);
  EXPECT_TRUE(std::equal(p, p + 200, data.begin() + 800));
  done->Release();
  // A request that starts past the end is refused at once and never queued, unlike one that starts
  // inside the file and runs over.
  EXPECT_EQ(request(2000, 10, 3), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
  EXPECT_EQ(request(0, 4096, 4), E_INVALIDARG);  // larger than the sample

  // A flush hands back what is queued and refuses new requests until it ends.
  ASSERT_EQ(request(0, 10, 5), S_OK);
  ASSERT_EQ(async->BeginFlush(), S_OK);
  // The queued sample comes back together with an error code, so a caller must look at the pointer
  // and not only at the result, or the buffer is lost. The second call has the same code but a
  // null pointer, which tells that the queue is empty.
  EXPECT_EQ(async->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
  ASSERT_NE(done, nullptr);
  done->Release();
  EXPECT_EQ(async->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
  EXPECT_EQ(done, nullptr);
  EXPECT_EQ(request(0, 10, 6), VFW_E_WRONG_STATE);
  ASSERT_EQ(async->EndFlush(), S_OK);
  EXPECT_EQ(request(0, 10, 7), S_OK);
  ASSERT_EQ(async->WaitForNext(0, &done, &user), S_OK);
  done->Release();
  allocator->Decommit();
}

TEST_F(FileGraph, LoadTakesAPlatformPathAndHoldsTheFileOpen) {
  writeFile(folder / "held.ts", {0x47});
  std::u16string path = wide(folder / "held.ts");
  // Both Load and DeleteFileW are given the path with backslashes, so both must map it to the same
  // file.
  std::replace(path.begin(), path.end(), u'/', u'\\');
  {
    ComPtr<IBaseFilter> reader = newFilter(CLSID_AsyncReader);
    auto source = dshow::queryInterface<IFileSourceFilter>(reader.get(), IID_IFileSourceFilter);
    ASSERT_EQ(source->Load(path.c_str(), nullptr), S_OK);
    // Refused only because the reader is still alive; the same call succeeds once the block has
    // ended and the filter is gone.
    EXPECT_EQ(DeleteFileW(path.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(DeleteFileW(path.c_str()), TRUE);
}

TEST_F(FileGraph, LoadReportsAMissingFile) {
  ComPtr<IBaseFilter> reader = newFilter(CLSID_AsyncReader);
  auto source = dshow::queryInterface<IFileSourceFilter>(reader.get(), IID_IFileSourceFilter);
  EXPECT_EQ(source->Load(wide(folder / "absent.ts").c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  LPOLESTR name = nullptr;
  // A failed load leaves no trace: no current file name and no output pin.
  EXPECT_EQ(source->GetCurFile(&name, nullptr), E_FAIL);
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(reader->EnumPins(pins.put()), S_OK);
  IPin* pin = nullptr;
  ULONG n = 0;
  EXPECT_EQ(pins->Next(1, &pin, &n), S_FALSE);  // no output before a file is open

  // The graph's AddSourceFilter does the same in one call.
  writeFile(folder / "there.ts", pattern(10));
  auto graph = newGraph();
  ComPtr<IBaseFilter> added;
  EXPECT_EQ(graph->AddSourceFilter(wide(folder / "there.ts").c_str(), u"Source", added.put()), S_OK);
  EXPECT_TRUE(findPin(added.get(), u"Output"));
  EXPECT_EQ(graph->AddSourceFilter(wide(folder / "absent.ts").c_str(), u"Missing", added.put()),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace graphtest
