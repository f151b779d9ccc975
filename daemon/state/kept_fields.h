// The parts of a session that both a loan's and a link's record keep: the
// secret that resumes it and the plan of its data path.
#pragma once

#include "datapath/data_session.h"
#include "peer/resume_secret.h"
#include "state/session_record.h"

namespace lumaportd {

void recordSecret(SessionRecord& record, const ResumeSecret& secret);
// Throws SessionRecordError.
ResumeSecret secretFrom(const SessionRecord& record);

void recordPlan(SessionRecord& record, const DataPlan& plan);
// Throws SessionRecordError.
DataPlan planFrom(const SessionRecord& record);

}  // namespace lumaportd
