#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

// A value that has no JSON form (a non-finite number, text that is not UTF-8). what() is the
// reason; `codingPath` names the value, for example "profiles[0].acceleration". Nothing is
// written from a document that fails to encode.
class JSONEncodingError : public std::runtime_error {
public:
    JSONEncodingError(std::string codingPath, const std::string& message)
        : std::runtime_error(message),
          codingPath_(std::move(codingPath)) {}

    const std::string& codingPath() const { return codingPath_; }

private:
    std::string codingPath_;
};

} // namespace korvel
