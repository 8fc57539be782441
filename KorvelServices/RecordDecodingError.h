#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

// A record's JSON did not decode: a required member is missing or null, a value has the wrong
// type or lies outside its field's range. No record is made.
class RecordDecodingError : public std::runtime_error {
public:
    explicit RecordDecodingError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace korvel
