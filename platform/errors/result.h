#pragma once
// What host code that can fail returns: the value, or the text of the error
// (the design's own texts, exactly as the callers show them). C++20 has no
// std::expected; this is the little of it the host needs.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace marlune::platform {

// The failing side, so that a failure reads as one: return Error{"text"};
struct Error {
    std::string text;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // The value, or the fallback on failure.
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

    // Empty on success.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).text;
    }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
    bool failed_ = false;
};

// The error's text, or the caller's own where the failure came without one.
template <typename T>
std::string ErrorTextOr(const Result<T>& result, std::string_view fallback) {
    return result.error().empty() ? std::string(fallback) : result.error();
}

}  // namespace marlune::platform
