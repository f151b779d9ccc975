// The console's one error class. Every failure is thrown up to the top level,
// which prints the message; an empty message means it was already reported.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <boost/format.hpp>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : m_message(std::move(message)) {}
  explicit Exception(const boost::format& message) : m_message(message.str()) {}

  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};
