/*
 * Turns a link's session into a flat record of named values and back. Parts that are empty are
 * left out, and a missing name reads back as empty. The port is written too, but from() does not
 * read it: whoever takes the session over looks the link up by it.
 */
#include "remote/link_record.h"

#include "state/kept_fields.h"

namespace lumaportd {

SessionRecord LinkRecord::toRecord(const brannic::Device& port) const {
  SessionRecord record;
  record.set("port", port.asString(false));
  record.setNumber("origin", static_cast<std::uint64_t>(request.origin));
  record.setNumber("reconnect", request.reconnect ? 1 : 0);
  record.setNumber("byKey", request.byKey ? 1 : 0);
  if (!request.password.empty()) record.set("password", request.password);
  if (request.key) {
    record.set("keyFingerprint", request.key->fingerprint);
    record.set("keyRule", request.key->rule);
  }
  record.setNumber("vhci", static_cast<std::uint64_t>(virtualPort));
  recordPlan(record, plan);
  if (secret) recordSecret(record, *secret);
  return record;
}

LinkRecord LinkRecord::from(const SessionRecord& record) {
  LinkRecord kept;
  const std::uint64_t origin = record.number("origin");
  // This bound takes kRule as the highest origin, so a value placed after it would be refused.
  if (origin > static_cast<std::uint64_t>(Link::Origin::kRule)) {
    throw SessionRecordError("the record's origin is unknown");
  }
  kept.request.origin = static_cast<Link::Origin>(origin);
  kept.request.reconnect = record.number("reconnect") != 0;
  kept.request.byKey = record.number("byKey") != 0;
  if (record.has("password")) kept.request.password = record.get("password");
  if (record.has("keyFingerprint")) {
    kept.request.key = RequiredKey{record.get("keyFingerprint"), record.get("keyRule")};
  }
  kept.virtualPort = static_cast<int>(record.number("vhci"));
  kept.plan = planFrom(record);
  // A resumable plan must have been recorded with its secret.
  if (kept.plan.resumable) kept.secret = secretFrom(record);
  return kept;
}

}  // namespace lumaportd
