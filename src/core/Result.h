#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace vocalith {

// Where a failure comes from, coarsely: generic code (the coordinator) tells failures apart by
// it without knowing each component's enumeration.
enum class ErrorCategory { dictation, audio, insertion, keyMonitor, speech, account, system };

// Each component declares its error enumeration and names it, with its category, through this
// trait, so that an error can travel through generic code (coroutines, the coordinator) and
// still be told apart.
template <typename E> struct ErrorDomainOf;

// A typed failure: the component's enumeration (by name) and its category, the case, the
// user-facing description, and the payload some cases carry (an HTTP status, a message).
struct Error {
    QString domain;
    ErrorCategory category = ErrorCategory::system;
    int code = 0;
    QString description;
    int statusCode = 0;
    QString message;
    // What the person can do about it, for the notice that reports it; empty: nothing to say.
    QString remedy = {};

    template <typename E> static Error make(E errorCase, QString description, int statusCode = 0, QString message = {})
    {
        return Error{QString::fromLatin1(ErrorDomainOf<E>::name),
                     ErrorDomainOf<E>::category,
                     static_cast<int>(errorCase),
                     std::move(description),
                     statusCode,
                     std::move(message)};
    }

    template <typename E> bool isDomain() const { return domain == QLatin1String(ErrorDomainOf<E>::name); }

    template <typename E> bool is(E errorCase) const { return isDomain<E>() && code == static_cast<int>(errorCase); }

    friend bool operator==(const Error&, const Error&) = default;
};

// Errors that are not a component's own: transport, file and system failures passed through.
enum class GenericError { transport, file, system };
template <> struct ErrorDomainOf<GenericError> {
    static constexpr const char* name = "GenericError";
    static constexpr ErrorCategory category = ErrorCategory::system;
};

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const Error& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, Error> m_value;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

}  // namespace vocalith
