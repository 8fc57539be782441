#pragma once

#include <stdexcept>
#include <string>

namespace korvel {

// Stored or received JSON (the profile file, a record) that does not decode. what() is the
// reason; `codingPath` names the value that failed, for example "[0].buttonMappings[1].controlId"
// (empty for the document itself). Nothing is made from such JSON.
class JSONDecodingError : public std::runtime_error {
public:
    enum class Kind {
        keyNotFound,   // a required key is absent
        valueNotFound, // a required key holds null
        typeMismatch,  // a value of another JSON type
        dataCorrupted, // not JSON, or a value of the right type that the field cannot hold
    };

    JSONDecodingError(Kind kind, std::string codingPath, const std::string& message)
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
