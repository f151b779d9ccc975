/*
 * Puts one session into the keeper and tracks its name, which is empty when nothing is kept.
 * keep() writes the record into shared memory, then hands the descriptors over; forget() removes
 * the entry, while leave() only drops this object's hold on it.
 */
#include "state/session_keeping.h"

#include <sodium.h>

#include "state/kept_session.h"

namespace lumaportd {

namespace {

// Unique among the sessions of a service: the store's names are not reused
// while they are kept.
std::string freshName(const std::string& role) {
  // Twelve random bytes become 24 hex digits, high half first: 0xa7 gives a7.
  unsigned char random[12];
  randombytes_buf(random, sizeof random);
  std::string name = KeptSession::kNamePrefix + role + ".";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char byte : random) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}

}  // namespace

bool SessionKeeping::keep(DataSession& data, SessionRecord record, const std::string& role) {
  // An earlier entry goes first, since its name would be lost once name_ is overwritten.
  forget();
  if (!keeper_.keeps() || !data.keepable()) return false;
  record.set("role", role);
  std::vector<int> fds = data.keptDescriptors();
  SessionMemory* memory = data.memory();
  std::unique_ptr<SessionMemory> own;
  try {
    // Without a relay memory, one is created for the record alone and is the only descriptor kept.
    if (memory == nullptr) {
      own = SessionMemory::create(0);
      memory = own.get();
      fds = {own->fd()};
    }
    // The record is written before the descriptors are handed over, so a stored entry already has
    // it.
    memory->setRecord(record.text());
  } catch (const std::exception&) {
    return false;
  }
  const std::string name = freshName(role);
  if (!keeper_.keep(name, fds)) return false;
  // Set only once the keeper has accepted, so kept() stays false after a failure.
  name_ = name;
  recordOnly_ = std::move(own);
  return true;
}

void SessionKeeping::adopt(const std::string& name, std::unique_ptr<SessionMemory> recordOnly) {
  name_ = name;
  recordOnly_ = std::move(recordOnly);
}

void SessionKeeping::forget() {
  if (name_.empty()) return;
  keeper_.forget(name_);
  name_.clear();
  recordOnly_.reset();
}

void SessionKeeping::leave() {
  name_.clear();
  recordOnly_.reset();
}

}  // namespace lumaportd
