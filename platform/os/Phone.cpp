/*
 * Splits an international phone number into calling code, national number and region with
 * libphonenumber, and accepts it only if it is valid in some supported region.
 */
#include "os/Phone.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <set>

namespace Mivu {
namespace Os {

bool parsePhoneNumber(const std::string& number, std::string& countryCode, std::string& nationalNumber,
                      std::string& region) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    // Cleared first, so a failure leaves all three empty.
    countryCode.clear();
    nationalNumber.clear();
    region.clear();
    const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    // An empty default region: only the international form can parse.
    if (util->Parse(number, "ZZ", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR)
        return false;
    std::set<std::string> regions;
    util->GetSupportedRegions(&regions);
    for (const std::string& code : regions) {
        // The loop only proves validity. Regions can share a calling code, as with +1, so the
        // region is asked for separately below.
        if (!util->IsValidNumberForRegion(parsed, code))
            continue;
        countryCode = std::to_string(parsed.country_code());
        util->Format(parsed, PhoneNumberUtil::NATIONAL, &nationalNumber);
        // Removes spaces only; other punctuation stays, so "(201) 555-0123" becomes
        // "(201)555-0123".
        nationalNumber.erase(std::remove(nationalNumber.begin(), nationalNumber.end(), ' '), nationalNumber.end());
        util->GetRegionCodeForNumber(parsed, &region);
        return true;
    }
    return false;
}

} // namespace Os
} // namespace Mivu
