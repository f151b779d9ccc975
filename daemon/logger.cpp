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

Logger::Logger(Sink sink) : sink_(std::move(sink)) {}

Logger::Sink Logger::stderrSink() {
  return [](int level, const std::string& line) {
    std::cerr << "lumaportd: " << kLevelNames[level] << ": " << line << std::endl;
  };
}

Logger::Sink Logger::syslogSink() {
  openlog("lumaportd", LOG_PID, LOG_DAEMON);
  return [](int level, const std::string& line) {
    syslog(level, "%s", line.c_str());
  };
}

void Logger::setSink(Sink sink) { sink_ = std::move(sink); }

void Logger::setLevel(int level) { level_ = std::clamp(level, 0, 7); }

void Logger::log(int level, const std::string& line) {
  level = std::clamp(level, 0, 7);
  if (level <= level_ && sink_) sink_(level, line);
}

}  // namespace lumaportd
