/*
 * Turns a share's settings and a client's wishes into one data plan, and that plan into the answer
 * the client gets. The share alone decides on encryption and compression; the client's wishes
 * matter only for resumption and kernel TLS.
 */
#include "sharing/lend_terms.h"

namespace lumaportd {

DataPlan planFor(const brannic::Device& share, const DataWishes& wishes, bool compressForRatio,
                 bool mayResume) {
  DataPlan plan;
  plan.encrypt = share.encryption();
  if (share.compression()) {
    plan.compression = compressForRatio ? Compression::kZstd : Compression::kLz4;
  }
  // The kernel cannot hand back a socket it holds: a session that may be
  // resumed on another connection goes through a relay.
  plan.resumable = wishes.resumable && mayResume;
  // Depends on `resumable`, so it is worked out after it. An encrypted, uncompressed share whose
  // client offers both TLS and resumption gets no kernel TLS when mayResume is true, but may get
  // it when mayResume is false.
  plan.kernelTls = plan.encrypt && plan.compression == Compression::kNone && wishes.tls &&
                   !plan.resumable && kernelHasTls();
  return plan;
}

// Reports what the plan settled on, not what was wished for, so it needs the same plan that the
// session is started with.
AttachedDevice attachedFor(const ExportedDevice& exported, const DataPlan& plan,
                           const ShareId& share) {
  AttachedDevice attached;
  attached.busnum = exported.busnum;
  attached.devnum = exported.devnum;
  attached.speed = exported.speed;
  attached.enc = plan.encrypt;
  attached.comp = plan.compression != Compression::kNone;
  attached.codec = plan.compression == Compression::kZstd  ? Codec::kZstd
                   : plan.compression == Compression::kLz4 ? Codec::kLz4
                                                           : Codec::kNone;
  attached.tls = plan.kernelTls;
  attached.share = share;
  return attached;
}

}  // namespace lumaportd
