#pragma once
#include <exception>
#include <string>

namespace mivu {

// The thread library's exception: a narrow text that what() returns.
class Exc : public std::exception {
public:
    explicit Exc(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace mivu
