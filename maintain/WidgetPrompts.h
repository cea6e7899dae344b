#pragma once
#include "Maintain.h"

namespace Mivu {
namespace Maintain {

// The prompts as message boxes when a display is available; without one they
// behave like HeadlessPrompts. The only part of the program that uses Qt.
class WidgetPrompts : public HeadlessPrompts {
public:
    WidgetPrompts(UpdateLog& log, std::string downloadPage);
    ~WidgetPrompts() override;
    bool askRetry() override;
    void askReload() override;

private:
    bool ensureApplication();
    std::string downloadPage_;
    bool display_;
};

} // namespace Maintain
} // namespace Mivu
