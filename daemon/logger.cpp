/*
 * Filters lines by level and folds repeats before they reach the sink. Both log overloads first
 * write out what is due, then plain lines are counted in written_ while lines with an event are
 * left to events_. written_ and order_ hold the same lines, one for lookup and one for age, and
 * must change together. No timer runs: held back counts come out when a later line passes the
 * level check.
 */
#include "logger.h"

#include <syslog.h>

#include <algorithm>
#include <iostream>
#include <utility>

namespace lumaportd {

namespace {
const char* const kLevelNames[] = {"emergency", "alert",  "critical", "error",
                                   "warning",   "notice", "info",     "debug"};
}

Logger::Logger(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

Logger::Sink Logger::stderrSink() {
  return [](int level, const std::string& line) {
    std::cerr << "lumaportd: " << kLevelNames[level] << ": " << line << std::endl;
  };
}

Logger::Sink Logger::syslogSink() {
  openlog("lumaportd", LOG_PID, LOG_DAEMON);
  return [](int level, const std::string& line) {
    // The line goes in as an argument, as a percent sign in it would otherwise be read as a
    // format.
    syslog(level, "%s", line.c_str());
  };
}

void Logger::setSink(Sink sink) { sink_ = std::move(sink); }

void Logger::setLevel(int level) { level_ = std::clamp(level, 0, 7); }

void Logger::log(int level, const std::string& line) {
  level = std::clamp(level, 0, 7);
  if (level > level_ || !sink_) return;
  const auto now = clock_();
  forget(now);
  events_.summarize(now, sink_);
  const auto [found, added] = written_.try_emplace(line, Written{level, now});
  if (!added) {
    // The first writing counts as 1, so the 33rd occurrence is the first held back.
    if (found->second.written == kWrittenInFull) {
      ++found->second.repeats;
      return;
    }
    ++found->second.written;
  } else {
    order_.push_back(line);
  }
  sink_(level, line);
}

void Logger::log(int level, const LogEvent& event, const std::string& line) {
  level = std::clamp(level, 0, 7);
  if (level > level_ || !sink_) return;
  const auto now = clock_();
  forget(now);
  events_.summarize(now, sink_);
  if (events_.pass(event.kind, event.address, level, line, now)) sink_(level, line);
}

void Logger::forget(std::chrono::steady_clock::time_point now) {
  while (!order_.empty()) {
    const auto oldest = written_.find(order_.front());
    // At 64 lines the oldest goes even within its window, which leaves 63 and room for the line
    // being logged.
    if (now - oldest->second.at < kRepeatWindow && order_.size() < kMostFollowed) return;
    const Written gone = oldest->second;
    const std::string line = std::move(order_.front());
    written_.erase(oldest);
    order_.pop_front();
    if (gone.repeats > 0 && sink_) {
      sink_(gone.level, line + " ... repeated " + std::to_string(gone.repeats) + " times");
    }
  }
}

}  // namespace lumaportd
