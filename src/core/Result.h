#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace vocalith {

// Each component declares its error enumeration and names it through this trait, so that an
// error can travel through generic code (coroutines, the coordinator) and still be told apart.
template <typename E> struct ErrorDomainOf;

// A typed failure: the component's enumeration (by name), the case, the user-facing
// description, and the payload some cases carry (an HTTP status, a message).
struct Error {
    QString domain;
    int code = 0;
    QString description;
    int statusCode = 0;
    QString message;

    template <typename E> static Error make(E errorCase, QString description, int statusCode = 0, QString message = {})
    {
        return Error{QString::fromLatin1(ErrorDomainOf<E>::name), static_cast<int>(errorCase), std::move(description),
                     statusCode, std::move(message)};
    }

    template <typename E> bool isDomain() const { return domain == QLatin1String(ErrorDomainOf<E>::name); }

    template <typename E> bool is(E errorCase) const { return isDomain<E>() && code == static_cast<int>(errorCase); }

    friend bool operator==(const Error&, const Error&) = default;
};

// Errors that are not a component's own: transport, file and system failures passed through.
enum class GenericError { transport, file, system };
template <> struct ErrorDomainOf<GenericError> {
    static constexpr const char* name = "GenericError";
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
