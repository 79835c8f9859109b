#include "analysis/classic/front_stage.h"

#include <algorithm>
#include <cstring>

#include "analysis/classic/pcm_quantiser.h"

namespace kelvane {

namespace {

// The output room of the resampler is sized for input pieces of this many samples. Larger
// pieces go in over several rounds. The converter feeds pieces of exactly this size, and its
// files were made with this room: the same rounds give the same samples.
constexpr std::size_t kPiece = 4096;

}  // namespace

ClassicFrontStage::ClassicFrontStage(double inputRate, const ClassicParams& params,
                                     const ResampleRecipe& recipe, BlockSink& sink)
    : sink_(sink),
      n_(static_cast<std::size_t>(std::max(params.SampleCount(), 0))),
      bytesPerSample_(params.BytesPerSample()),
      block_(static_cast<std::size_t>(std::max(params.BufBytes, 0))) {
  if (inputRate == params.SampleRate) return;
  resampler_ = std::make_unique<Resampler>(inputRate, params.SampleRate, recipe);
  ok_ = resampler_->Ok();
  if (ok_) out_.resize(resampler_->MaxOutput(kPiece));
}

void ClassicFrontStage::Process(const float* samples, std::size_t count) {
  if (!ok_) return;
  if (resampler_ == nullptr) {
    Take(samples, count);
    return;
  }
  // Everything the filter gives is taken out before more goes in, so what it holds stays
  // within one piece whatever the two rates are. It is asked also once the input is used up:
  // it hands out output it finished from earlier input only when asked.
  std::size_t pos = 0;
  for (;;) {
    std::size_t used = 0;
    const std::size_t done =
        resampler_->Process(samples + pos, count - pos, &used, out_.data(), out_.size());
    pos += used;
    Take(out_.data(), done);
    if (done == 0 && (pos == count || used == 0)) break;
  }
}

void ClassicFrontStage::Flush() {
  if (!ok_ || resampler_ == nullptr) return;
  while (const std::size_t done = resampler_->Flush(out_.data(), out_.size())) {
    Take(out_.data(), done);
  }
}

bool ClassicFrontStage::PadLast() {
  if (fill_ == 0) return false;
  const std::size_t used = fill_ * static_cast<std::size_t>(bytesPerSample_);
  const int silence = bytesPerSample_ == 1 ? 128 : 0;
  std::memset(block_.data() + used, silence, n_ * static_cast<std::size_t>(bytesPerSample_) - used);
  fill_ = 0;
  sink_.OnBlock(block_.data(), static_cast<int32_t>(block_.size()));
  return true;
}

void ClassicFrontStage::Take(const float* samples, std::size_t count) {
  if (n_ == 0) return;
  while (count > 0) {
    const std::size_t take = std::min(count, n_ - fill_);
    FloatsToPcm(samples, take, bytesPerSample_,
                block_.data() + fill_ * static_cast<std::size_t>(bytesPerSample_));
    fill_ += take;
    samples += take;
    count -= take;
    if (fill_ == n_) {
      fill_ = 0;
      sink_.OnBlock(block_.data(), static_cast<int32_t>(block_.size()));
    }
  }
}

}  // namespace kelvane
