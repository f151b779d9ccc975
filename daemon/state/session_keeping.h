// One session's entry in the SessionKeeper, from the moment it carries to
// its end: what a restarted daemon needs to take it over. A resumable
// session keeps its relay's kernel side and memory, with the owner's record
// in that memory; a session the kernel carries alone keeps a memory with the
// record only. Destroyed without forget(), the entry stays: that is how a
// session is handed to the next process.
#pragma once

#include <memory>
#include <string>

#include "datapath/data_session.h"
#include "datapath/session_memory.h"
#include "state/session_keeper.h"
#include "state/session_record.h"

namespace lumaportd {

class SessionKeeping {
 public:
  explicit SessionKeeping(SessionKeeper& keeper) : keeper_(keeper) {}

  // Keeps `data` with `record` under a new name for `role` ("loan" or
  // "link"); the record says the role too. False, and nothing kept, when
  // the keeper keeps nothing or `data` cannot outlive this process.
  bool keep(DataSession& data, SessionRecord record, const std::string& role);
  // Goes on with a session taken over from the entry `name`; `recordOnly`
  // is its memory when the kernel carries it alone.
  void adopt(const std::string& name, std::unique_ptr<SessionMemory> recordOnly);
  // The session ends: its entry goes. Safe to call twice.
  void forget();
  // The session goes to the next process: its entry stays, and is no
  // longer this one's to forget.
  void leave();
  bool kept() const { return !name_.empty(); }

 private:
  SessionKeeper& keeper_;
  std::string name_;
  std::unique_ptr<SessionMemory> recordOnly_;
};

}  // namespace lumaportd
