/*
 * Feeds BGRA pictures through a small libavfilter graph and hands what comes out to a callback.
 * push() builds the graph when there is none or when the size or mode has changed, sends the
 * picture in and calls pull(), which may find no picture, one or several. The filters compare
 * neighbouring pictures and so hold some back; drain() brings these out at the end of the stream,
 * while reset() drops them.
 */
#include "outside/deinterlacer/deinterlace.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
}

namespace outside {

bool isDeinterlaceMode(std::uint32_t code) { return code >= kDeinterlaceNone && code <= kDeinterlaceBwdifFrame; }

void Deinterlace::setMode(std::uint32_t code) {
  if (isDeinterlaceMode(code)) mode_ = code;
}

void Deinterlace::reset() {
  graph_.reset();
  source_ = sink_ = nullptr;
  width_ = height_ = 0;
}

// Starting with reset() means that a failure leaves no graph, so the next push() tries again; it
// also means that a rebuild drops pictures the old graph still held.
bool Deinterlace::build(int width, int height) {
  reset();
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return false;
  graph->nb_threads = 1;
  char args[160];
  std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/10000000:pixel_aspect=1/1", width, height,
                AV_PIX_FMT_BGRA);
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get()) < 0)
    return false;
  // The deinterlacers work on planar pictures: RGB is carried through as planar RGB, losslessly.
  const char* chain = mode_ == kDeinterlaceYadifField ? "format=gbrp,yadif=mode=send_field:parity=auto:deint=all,format=bgra"
                      : mode_ == kDeinterlaceBwdifFrame ? "format=gbrp,bwdif=mode=send_frame:parity=auto:deint=all,format=bgra"
                                                        : "format=gbrp,yadif=mode=send_frame:parity=auto:deint=all,format=bgra";
  // The names are seen from the chain: the source's open output feeds its "in", and the sink's
  // open input takes its "out".
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  bool ok = outputs != nullptr && inputs != nullptr;
  if (ok) {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    ok = avfilter_graph_parse_ptr(graph.get(), chain, &inputs, &outputs, nullptr) >= 0 &&
         avfilter_graph_config(graph.get(), nullptr) >= 0;
  }
  // Parsing updates both lists to what is still unlinked, so they are freed on success and failure
  // alike; a null list is fine here.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (!ok) return false;
  graph_ = std::move(graph);
  // The graph owns both filter contexts, so these plain pointers are valid just as long as graph_
  // is.
  source_ = source;
  sink_ = sink;
  width_ = width;
  height_ = height;
  builtMode_ = mode_;
  return true;
}

bool Deinterlace::push(const std::uint8_t* rgb, int stride, int width, int height, std::int64_t time,
                       std::int64_t duration, const PictureSink& sink) {
  if (mode_ == kDeinterlaceNone) {
    sink(rgb, stride, time, duration);
    return true;
  }
  if (!graph_ || width != width_ || height != height_ || builtMode_ != mode_) {
    // The two frames are allocated with the object and not checked there, so a failed allocation
    // shows up here.
    if (!in_ || !out_ || !build(width, height)) {
      sink(rgb, stride, time, duration);
      return false;
    }
  }
  av_frame_unref(in_.get());
  in_->format = AV_PIX_FMT_BGRA;
  in_->width = width;
  in_->height = height;
  in_->interlaced_frame = 1;
  // With parity=auto the filters take the field order from this flag.
  in_->top_field_first = 1;
  if (av_frame_get_buffer(in_.get(), 0) < 0) return false;
  av_image_copy_plane(in_->data[0], in_->linesize[0], rgb, stride, width * 4, height);
  in_->pts = time;
  lastDuration_ = duration;
  if (av_buffersrc_add_frame_flags(source_, in_.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
  pull(sink);
  return true;
}

void Deinterlace::drain(const PictureSink& sink) {
  if (!graph_) return;
  if (av_buffersrc_add_frame_flags(source_, nullptr, 0) >= 0) pull(sink);
  // A graph that has been told of the end of stream takes no more pictures, so the next push()
  // must build a new one.
  reset();
}

void Deinterlace::pull(const PictureSink& sink) {
  // In field mode one input gives two pictures that share its duration: 400000 (40 ms) becomes
  // 200000 for each.
  const std::int64_t each = mode_ == kDeinterlaceYadifField ? lastDuration_ / 2 : lastDuration_;
  const AVRational base = av_buffersink_get_time_base(sink_);
  while (av_buffersink_get_frame(sink_, out_.get()) >= 0) {
    // yadif and bwdif put out times in a base half as long as the input's, so that a second field
    // can lie between two frames: 800000 in units of 1/20000000 s becomes 400000 in 100-ns units.
    const std::int64_t time = out_->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(out_->pts, base, kReferenceTimeBase);
    sink(out_->data[0], out_->linesize[0], time, each);
    av_frame_unref(out_.get());
  }
}

}  // namespace outside
