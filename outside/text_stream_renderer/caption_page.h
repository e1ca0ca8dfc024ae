// What the text-stream renderer shows: ARIB captions and superimposed text taken from transport
// packets, decoded with the system's character decoder into a page of character cells (DRCS
// glyphs included) and painted with QPainter into a picture with per-pixel alpha.
//
// The packets may carry several PIDs: the first PID whose PES packets hold caption data (data
// identifier 0x80) feeds the caption decoder, the first with superimpose data (0x81) the
// superimpose decoder; everything else (teletext, DVB subtitles, other PIDs) is taken and not
// drawn. A demultiplexer pin that gives the caption PID as an elementary stream hands over one
// PES payload (data identifier onward) a sample instead: `takeSample` tells the two apart. Not
// thread-safe: one thread feeds and paints.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tsr {

class CaptionPage {
 public:
  CaptionPage();
  ~CaptionPage();
  CaptionPage(const CaptionPage&) = delete;
  CaptionPage& operator=(const CaptionPage&) = delete;

  // Takes `length` bytes of transport packets (a partial packet at the end waits for the next
  // call). True when a statement was completed or the page was cleared: a new picture is due.
  bool takePackets(const std::uint8_t* data, std::size_t length);
  // Takes one PES payload of caption (0x80) or superimpose (0x81) data; anything else is ignored.
  // True as for packets.
  bool takePesPayload(const std::uint8_t* data, std::size_t length);
  // Takes one sample of the renderer's input: transport packets (a sample that starts with a sync
  // byte, or the rest of a packet an earlier sample cut) or else one PES payload.
  bool takeSample(const std::uint8_t* data, std::size_t length);
  // Forgets what is shown (and any partial packet).
  void reset();
  bool empty() const;
  // The page scaled to `width` x `height`, premultiplied ARGB, transparent where nothing is shown.
  QImage paint(int width, int height) const;

  struct Cell;
  struct Plane;

 private:
  std::unique_ptr<Plane> caption_;
  std::unique_ptr<Plane> superimpose_;
  std::vector<std::uint8_t> partial_;
  bool due_ = false;

  void takePacket(const std::uint8_t* packet);
};

}  // namespace tsr
