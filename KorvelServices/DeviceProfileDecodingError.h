#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

// A stored device profile that does not decode. what() is the message alone; `codingPath` names
// the value that failed, for example "[0].buttonMappings[1].controlId".
class DeviceProfileDecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DeviceProfileDecodingError(Kind kind, std::string codingPath, const std::string& message)
        : std::runtime_error(message),
          kind_(kind),
          codingPath_(std::move(codingPath)) {}

    Kind kind() const { return kind_; }
    const std::string& codingPath() const { return codingPath_; }

private:
    Kind kind_;
    std::string codingPath_;
};

} // namespace korvel
