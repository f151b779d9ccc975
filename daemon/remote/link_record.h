// What a link keeps of its session for the next process of the daemon (see
// SessionKeeping): the request that made it, the virtual port that carries
// it, the plan of its data path and the secret that resumes it.
#pragma once

#include <optional>

#include "datapath/data_session.h"
#include "peer/resume_secret.h"
#include "remote/link.h"
#include "state/session_record.h"
#include "tandrel/device.h"

namespace lumaportd {

struct LinkRecord {
  Link::Request request;
  int virtualPort = -1;
  DataPlan plan;
  std::optional<ResumeSecret> secret;  // a resumable session's

  SessionRecord toRecord(const brannic::Device& port) const;
  // Throws SessionRecordError.
  static LinkRecord from(const SessionRecord& record);
};

}  // namespace lumaportd
