#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// One stored preference value. The kinds stay distinct: data never reads back as text, an
// integer never as a double.
using UserDefaultsData = std::vector<uint8_t>;
using UserDefaultsValue = std::variant<bool, int64_t, double, std::string, UserDefaultsData>;

} // namespace korvel
