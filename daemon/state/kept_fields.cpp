/*
 * Translates a resume secret and a data plan to and from named fields of a session record. Each
 * record function has a counterpart that reads the same field names, so the two must change
 * together, and a renamed field makes records kept by an earlier process unreadable.
 */
#include "state/kept_fields.h"

namespace lumaportd {

void recordSecret(SessionRecord& record, const ResumeSecret& secret) {
  record.setBytes("session", secret.id().data(), secret.id().size());
  record.setBytes("secret", secret.key().data(), secret.key().size());
}

ResumeSecret secretFrom(const SessionRecord& record) {
  SessionId id;
  Secret<peer::kKeySize> key;
  // Both reads throw unless the field decodes to the buffer's size, so restored() only gets filled
  // buffers.
  record.bytes("session", id.data(), id.size());
  record.bytes("secret", key.data(), key.size());
  return ResumeSecret::restored(id, key);
}

void recordPlan(SessionRecord& record, const DataPlan& plan) {
  record.setNumber("encrypt", plan.encrypt ? 1 : 0);
  record.setNumber("compression", static_cast<std::uint64_t>(plan.compression));
  record.setNumber("kernelTls", plan.kernelTls ? 1 : 0);
  record.setNumber("resumable", plan.resumable ? 1 : 0);
}

DataPlan planFrom(const SessionRecord& record) {
  DataPlan plan;
  plan.encrypt = record.number("encrypt") != 0;
  const std::uint64_t compression = record.number("compression");
  // Checked before the cast, so that a number above kZstd, the highest accepted, does not become
  // an enum value the code does not know.
  if (compression > static_cast<std::uint64_t>(Compression::kZstd)) {
    throw SessionRecordError("the record's compression is unknown");
  }
  plan.compression = static_cast<Compression>(compression);
  plan.kernelTls = record.number("kernelTls") != 0;
  plan.resumable = record.number("resumable") != 0;
  return plan;
}

}  // namespace lumaportd
