#pragma once
// Private to the text helpers: the order in which emoticon codes are sought.
#include "cachemodel/Utils.h"

#include <array>

namespace MivuText {

// Emoticon numbers (1..84) in the order the code-seeking conversions take them.
const std::array<int, Utils::EmoticonCount>& emoticonReplacementOrder();

}  // namespace MivuText
