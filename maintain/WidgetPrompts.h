#pragma once
#include "Maintain.h"

namespace Mivu {
namespace Maintain {

// The prompts as message boxes when a display is available; without one they
// behave like HeadlessPrompts. The only part of the program that uses Qt, and
// it runs in a short-lived child process: a display that cannot be opened ends
// that child (read as a refusal), never the swap.
class WidgetPrompts : public HeadlessPrompts {
public:
    WidgetPrompts(UpdateLog& log, std::string downloadPage);
    bool askRetry() override;
    void askReload() override;

private:
    enum Answer { kAccepted = 0, kDeclined = 1, kNoAnswer = -1 };
    Answer showBox(bool retry);
    std::string downloadPage_;
    bool display_;
};

} // namespace Maintain
} // namespace Mivu
