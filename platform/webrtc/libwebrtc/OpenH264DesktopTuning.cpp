/*
 * Puts a thin layer between the stack and OpenH264 that changes encoder parameters on their way
 * in. The creation wrap returns a forwarding encoder around the library's own; that one tunes a
 * copy of the parameters at extended initialisation and at full reconfiguration. The destruction
 * wrap undoes the pairing, and a process-wide counter records successful tuned initialisations.
 */
#include "platform/webrtc/libwebrtc/OpenH264DesktopTuning.h"

#include <atomic>

#include "third_party/openh264/src/codec/api/svc/codec_api.h"

namespace vesk::platform::webrtc::backend {
namespace {

// Relaxed order is enough, since the number guards no other data.
std::atomic<std::uint64_t> tunedEncoders{0};

// Forwards everything to the library's encoder; only the parameters it is initialised with change.
class DesktopTunedEncoder final : public ISVCEncoder {
 public:
  explicit DesktopTunedEncoder(ISVCEncoder* inner) : inner_(inner) {}
  ISVCEncoder* inner() const { return inner_; }

  // The stack initialises with the full parameters; the short form has no complexity to tune.
  int Initialize(const SEncParamBase* parameters) override { return inner_->Initialize(parameters); }
  int InitializeExt(const SEncParamExt* parameters) override {
    // Null goes straight through, so the library gives its own answer.
    if (parameters == nullptr) return inner_->InitializeExt(parameters);
    // The caller's structure is const and stays as it was; the library sees the tuned copy.
    SEncParamExt tuned = *parameters;
    desktopTune(tuned);
    const int result = inner_->InitializeExt(&tuned);
    if (result == cmResultSuccess) tunedEncoders.fetch_add(1, std::memory_order_relaxed);
    return result;
  }
  int GetDefaultParams(SEncParamExt* parameters) override { return inner_->GetDefaultParams(parameters); }
  int Uninitialize() override { return inner_->Uninitialize(); }
  int EncodeFrame(const SSourcePicture* picture, SFrameBSInfo* info) override {
    return inner_->EncodeFrame(picture, info);
  }
  int EncodeParameterSets(SFrameBSInfo* info) override { return inner_->EncodeParameterSets(info); }
  int ForceIntraFrame(bool idr, int layer) override { return inner_->ForceIntraFrame(idr, layer); }
  int SetOption(ENCODER_OPTION option, void* value) override {
    // A full reconfiguration is tuned as an initialisation is.
    if (option == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT && value != nullptr) {
      // Tuned in a copy, so the caller does not find its own structure altered.
      SEncParamExt tuned = *static_cast<SEncParamExt*>(value);
      desktopTune(tuned);
      return inner_->SetOption(option, &tuned);
    }
    return inner_->SetOption(option, value);
  }
  int GetOption(ENCODER_OPTION option, void* value) override { return inner_->GetOption(option, value); }

 private:
  // Not deleted by this class: the library made it and must destroy it, which the destruction wrap
  // sees to.
  ISVCEncoder* inner_;
};

}  // namespace

// Trades some compression for less CPU time. All other parameters keep the caller's values.
void desktopTune(SEncParamExt& parameters) {
  parameters.iComplexityMode = LOW_COMPLEXITY;
  parameters.bEnableBackgroundDetection = false;
}

std::uint64_t desktopTunedEncoderCount() { return tunedEncoders.load(std::memory_order_relaxed); }

}  // namespace vesk::platform::webrtc::backend

// The adapter links with --wrap for these two, so the stack's own calls arrive here.
extern "C" int __real_WelsCreateSVCEncoder(ISVCEncoder** encoder);
extern "C" void __real_WelsDestroySVCEncoder(ISVCEncoder* encoder);

extern "C" int __wrap_WelsCreateSVCEncoder(ISVCEncoder** encoder) {
  if (encoder == nullptr) return __real_WelsCreateSVCEncoder(encoder);
  ISVCEncoder* inner = nullptr;
  const int result = __real_WelsCreateSVCEncoder(&inner);
  // A failed creation gets no wrapper; the caller receives the library's pointer and code
  // unchanged.
  if (result != 0 || inner == nullptr) {
    *encoder = inner;
    return result;
  }
  *encoder = new vesk::platform::webrtc::backend::DesktopTunedEncoder(inner);
  return result;
}

extern "C" void __wrap_WelsDestroySVCEncoder(ISVCEncoder* encoder) {
  if (encoder == nullptr) return;
  // The cast is unchecked, so the pointer must be one that the creation wrap returned on success.
  auto* tuned = static_cast<vesk::platform::webrtc::backend::DesktopTunedEncoder*>(encoder);
  // The inner pointer is read from the wrapper, so the wrapper has to be deleted last.
  __real_WelsDestroySVCEncoder(tuned->inner());
  delete tuned;
}
