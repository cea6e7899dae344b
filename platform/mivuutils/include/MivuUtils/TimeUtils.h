#pragma once

#include <QtGlobal>

namespace Mivu {
namespace Utility {

class TimeUtils
{
public:
    // Milliseconds since the epoch by the local clock.
    static qint64 currentTimeMillis();
};

} // namespace Utility
} // namespace Mivu
