#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace patchwell {

// What kind of failure an Error is, for the code that acts on it.
enum class ErrorKind : std::uint8_t {
    None,    // no failure
    Failed,  // the system or the data said no: the reason says how
    Refused, // something other than this user's own file stands there (a link, a FIFO,
             // another account's file): never used, whatever it holds
    Stopped, // a stop was asked for before the work was done
};

// Why an operation did not do what it was asked: its kind and a reason for the people
// who read it. The default one is no failure, so a function that can fail returns an
// Error and `if (const Error error = Save())` reads as it means.
class Error
{
public:
    Error() = default;
    Error(ErrorKind kind, QString reason) : m_kind(kind), m_reason(std::move(reason)) {}
    static Error Failed(QString reason) { return {ErrorKind::Failed, std::move(reason)}; }

    explicit operator bool() const { return m_kind != ErrorKind::None; }
    ErrorKind Kind() const { return m_kind; }
    const QString& Reason() const { return m_reason; }
    // The same failure said by the step that met it: "operation: reason". No failure
    // stays none.
    Error Prefixed(const QString& operation) const
    {
        if (m_kind == ErrorKind::None)
            return {};
        return {m_kind,
                m_reason.isEmpty() ? operation : operation + QStringLiteral(": ") + m_reason};
    }

private:
    ErrorKind m_kind = ErrorKind::None;
    QString m_reason;
};

// A value, or the Error that kept it from being made.
template <typename T> class Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    // error must be a failure.
    Result(Error error) : m_error(std::move(error)) {}

    explicit operator bool() const { return m_value.has_value(); }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    // The value, or fallback when there is none.
    T ValueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }
    T ValueOr(T fallback) && { return m_value ? std::move(*m_value) : std::move(fallback); }
    // No failure when there is a value.
    const Error& Failure() const { return m_error; }

private:
    std::optional<T> m_value;
    Error m_error;
};

} // namespace patchwell
