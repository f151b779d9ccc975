// What the owner of a session keeps of it beside the relay's memory, so that
// a restarted daemon can take it over: "name=value" lines, values escaped so
// that any text fits (a newline as %0A, a percent sign as %25). It stays in
// memory (a memfd) and never reaches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace lumaportd {

// A record that lacks a field, or has one that does not read as it must.
struct SessionRecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SessionRecord {
 public:
  SessionRecord() = default;
  // Throws SessionRecordError when `text` is not such lines.
  static SessionRecord parse(const std::string& text);
  std::string text() const;

  void set(const std::string& name, const std::string& value) { fields_[name] = value; }
  void setNumber(const std::string& name, std::uint64_t value);
  void setBytes(const std::string& name, const unsigned char* bytes, std::size_t size);

  bool has(const std::string& name) const { return fields_.count(name) != 0; }
  // Each throws SessionRecordError, naming the field, when it is missing or
  // does not read so.
  const std::string& get(const std::string& name) const;
  std::uint64_t number(const std::string& name) const;
  void bytes(const std::string& name, unsigned char* out, std::size_t size) const;

 private:
  std::map<std::string, std::string> fields_;
};

}  // namespace lumaportd
