// The daemon's log: lines with a syslog level (0 emergency ... 7 debug), kept
// when the level is at or below the current one, written to a replaceable sink.
// A line is written as it comes kWrittenInFull times within kRepeatWindow of
// its first writing; after that it is held back and counted, and once the
// window has passed, the next line logged brings out "<line> ... repeated N
// times", so that a flood of one event costs the log a bounded number of
// lines per window while a few repeats (a user's typos) stay in full. Lines a
// peer can bring about carry a LogEvent and are folded by it instead (see
// EventFolding), whatever text of the peer's they hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "event_folding.h"

namespace lumaportd {

// What a line that peers can bring about is about: the kind of event, a fixed
// text of the daemon's that no peer chose, and the peer's address.
struct LogEvent {
  const char* kind;
  std::string address;
};

class Logger {
 public:
  using Sink = std::function<void(int level, const std::string& line)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kDefaultLevel = 5;  // notice
  static constexpr std::chrono::seconds kRepeatWindow{10};
  static constexpr std::size_t kWrittenInFull = 32;
  // Distinct lines followed at once; past that the oldest is let go.
  static constexpr std::size_t kMostFollowed = 64;

  explicit Logger(Sink sink, Clock clock = std::chrono::steady_clock::now);

  // Standard error with the level's name in front, for --foreground.
  static Sink stderrSink();
  // syslog(3) under the ident "lumaportd", facility daemon.
  static Sink syslogSink();

  void setSink(Sink sink);
  // Levels outside 0-7 are a caller's bug; they are clamped.
  void setLevel(int level);
  int level() const { return level_; }

  void log(int level, const std::string& line);
  void error(const std::string& line) { log(3, line); }
  void warning(const std::string& line) { log(4, line); }
  void notice(const std::string& line) { log(5, line); }
  void info(const std::string& line) { log(6, line); }
  void debug(const std::string& line) { log(7, line); }

  void log(int level, const LogEvent& event, const std::string& line);
  void error(const LogEvent& event, const std::string& line) { log(3, event, line); }
  void warning(const LogEvent& event, const std::string& line) { log(4, event, line); }
  void notice(const LogEvent& event, const std::string& line) { log(5, event, line); }
  void info(const LogEvent& event, const std::string& line) { log(6, event, line); }

 private:
  struct Written {
    int level;
    std::chrono::steady_clock::time_point at;
    std::size_t written = 1;
    std::size_t repeats = 0;  // held back since
  };

  // Lets go of the lines whose window has passed, or the oldest beyond
  // kMostFollowed, writing how often each came again.
  void forget(std::chrono::steady_clock::time_point now);

  Sink sink_;
  Clock clock_;
  int level_ = kDefaultLevel;
  std::unordered_map<std::string, Written> written_;
  std::deque<std::string> order_;  // the lines of written_, oldest first
  EventFolding events_;
};

}  // namespace lumaportd
