#pragma once

// Errors as values. An Error is a chain of lower-case context messages, outermost first when
// shown, plus typed causes that callers can look for anywhere in the chain. Result<T> is
// std::expected<T, Error> with a context() step added, so call sites read
//
//     auto db = TRY(open_database(path).context("open podcast database"));

#include <any>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { messages_.push_back(std::move(message)); }

    // An error whose innermost link carries a typed cause, findable later with find<C>().
    template <class C>
    static Error with_cause(C cause, std::string message) {
        Error e(std::move(message));
        e.causes_.emplace_back(std::move(cause));
        return e;
    }

    // Wraps this error in an outer context message.
    Error& context(std::string message) & {
        messages_.push_back(std::move(message));
        return *this;
    }
    Error context(std::string message) && {
        messages_.push_back(std::move(message));
        return std::move(*this);
    }

    template <class C>
    Error& add_cause(C cause) & {
        causes_.emplace_back(std::move(cause));
        return *this;
    }
    template <class C>
    Error add_cause(C cause) && {
        causes_.emplace_back(std::move(cause));
        return std::move(*this);
    }

    // The first typed cause of type C anywhere in the chain, or nullptr.
    template <class C>
    const C* find() const {
        for (const auto& c : causes_) {
            if (const C* p = std::any_cast<C>(&c)) return p;
        }
        return nullptr;
    }
    template <class C>
    bool has() const {
        return find<C>() != nullptr;
    }

    // The outermost message alone.
    const std::string& message() const;
    // The whole chain, outermost first, joined by ": ".
    std::string full() const;
    // Messages outermost first.
    std::vector<std::string> chain() const { return {messages_.rbegin(), messages_.rend()}; }

private:
    std::vector<std::string> messages_; // innermost first
    std::vector<std::any> causes_;
};

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
    Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}

    // By value, so that a temporary's context lives as long as whatever binds it.
    Result context(std::string message) && {
        if (!this->has_value()) this->error().context(std::move(message));
        return std::move(*this);
    }
    template <class F>
    Result with_context(F&& make_message) && {
        if (!this->has_value()) this->error().context(std::forward<F>(make_message)());
        return std::move(*this);
    }
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
template <class C>
std::unexpected<Error> fail_with(C cause, std::string message) {
    return std::unexpected(Error::with_cause(std::move(cause), std::move(message)));
}

namespace detail {
template <class T>
T take_value(std::expected<T, Error>&& r) {
    return std::move(*r);
}
inline void take_value(std::expected<void, Error>&&) {}
} // namespace detail

} // namespace base

// Evaluates a Result; on error returns it from the enclosing function, else yields the value.
#define TRY(...)                                                                     \
    ({                                                                               \
        auto&& try_result_ = (__VA_ARGS__);                                          \
        if (!try_result_.has_value()) return std::unexpected(std::move(try_result_).error()); \
        ::base::detail::take_value(std::move(try_result_));                          \
    })

using base::Error;
using base::Result;
