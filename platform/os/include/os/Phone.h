#pragma once
#include <string>

namespace Mivu {
namespace Os {

// Parses a number in international form ("+" then the country code) and looks
// for the first supported region (in ascending order of region code) for which
// it is valid. On success: the country calling code in decimal, the national
// format without spaces and the number's region. On failure all three are empty.
bool parsePhoneNumber(const std::string& number, std::string& countryCode, std::string& nationalNumber,
                      std::string& region);

} // namespace Os
} // namespace Mivu
