// The daemon's log: lines with a syslog level (0 emergency ... 7 debug), kept
// when the level is at or below the current one, written to a replaceable sink.
#pragma once

#include <functional>
#include <string>

namespace lumaportd {

class Logger {
 public:
  using Sink = std::function<void(int level, const std::string& line)>;

  static constexpr int kDefaultLevel = 5;  // notice

  explicit Logger(Sink sink);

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

 private:
  Sink sink_;
  int level_ = kDefaultLevel;
};

}  // namespace lumaportd
