// The terms a device is lent on: the data path chosen from the client's
// wishes and the share's settings, and the "attached" answer that tells the
// client what was chosen.
#pragma once

#include "datapath/data_session.h"
#include "tandrel/device.h"
#include "kernel/usb_export.h"
#include "peer/peer_messages.h"

namespace lumaportd {

// What the client's attach asked of the data path.
struct DataWishes {
  bool tls = false;        // its kernel has TLS
  bool resumable = false;  // it can resume the session after a cut
};

// `compressForRatio` is the compression hint; `mayResume` whether this
// server lets sessions of this connection be resumed.
DataPlan planFor(const brannic::Device& share, const DataWishes& wishes, bool compressForRatio,
                 bool mayResume);
AttachedDevice attachedFor(const ExportedDevice& exported, const DataPlan& plan,
                           const ShareId& share);

}  // namespace lumaportd
