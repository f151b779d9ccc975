/*
 * Stores a session's fields as text, one name=value line each, and reads them back strictly.
 * Numbers and bytes are turned into strings on the way in and checked on the way out, with
 * SessionRecordError for whatever does not fit. Values are escaped so that a line break inside one
 * cannot end its line; names are written as they are.
 */
#include "state/session_record.h"

#include "peer/base64.h"

namespace lumaportd {

namespace {

std::string escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    // The percent sign is escaped too, or a value that literally holds %0A would come back as a
    // line break; it is written as %250A.
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
    } else if (value.compare(i, 3, "%25") == 0) {
      out += '%';
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else if (value.compare(i, 3, "%0A") == 0) {
      out += '\n';
      i += 2;
    } else {
      throw SessionRecordError("a record's value holds a stray %");
    }
  }
  return out;
}

}  // namespace

SessionRecord SessionRecord::parse(const std::string& text) {
  SessionRecord record;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Each line must end in a line break, which shows up text that was cut off. Empty text gives
    // an empty record.
    if (end == std::string::npos) throw SessionRecordError("a record's last line is cut short");
    const std::string line = text.substr(start, end - start);
    // Splits at the first equals sign, so later ones, such as base64 padding, stay in the value. A
    // repeated name keeps its last value.
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw SessionRecordError("a record's line is not name=value");
    }
    record.fields_[line.substr(0, equals)] = unescaped(line.substr(equals + 1));
    start = end + 1;
  }
  return record;
}

std::string SessionRecord::text() const {
  std::string out;
  for (const auto& [name, value] : fields_) out += name + "=" + escaped(value) + "\n";
  return out;
}

void SessionRecord::setNumber(const std::string& name, std::uint64_t value) {
  set(name, std::to_string(value));
}

void SessionRecord::setBytes(const std::string& name, const unsigned char* bytes,
                             std::size_t size) {
  set(name, toBase64(bytes, size));
}

const std::string& SessionRecord::get(const std::string& name) const {
  auto field = fields_.find(name);
  if (field == fields_.end()) throw SessionRecordError("the record has no " + name);
  return field->second;
}

std::uint64_t SessionRecord::number(const std::string& name) const {
  const std::string& value = get(name);
  // stoull() alone would accept a sign, leading spaces or trailing text. Any number of 19 digits
  // fits in 64 bits, so the conversion cannot overflow.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
      value.size() > 19) {
    throw SessionRecordError("the record's " + name + " is not a number");
  }
  return std::stoull(value);
}

void SessionRecord::bytes(const std::string& name, unsigned char* out, std::size_t size) const {
  if (!fromBase64(get(name), out, size)) {
    throw SessionRecordError("the record's " + name + " is not " + std::to_string(size) +
                             " bytes");
  }
}

}  // namespace lumaportd
