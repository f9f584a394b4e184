#pragma once

#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>

namespace patchwell {

struct PackageRow;

// A patch's identity in every listing of its catalogue: made from the texts that say which
// package it is and where it goes, so it stays the same across runs and refreshes, while
// a serial is only a position in one listing. Two rows that name the same package in the
// same place share it.
class PatchId
{
public:
    PatchId() = default;
    explicit PatchId(std::uint64_t value) : m_value(value) {}

    static PatchId Of(const PackageRow& row);
    // Sixteen hex digits, either case; nullopt for anything else.
    static std::optional<PatchId> FromText(QStringView text);

    // Sixteen lower-case hex digits.
    QString ToText() const;
    std::uint64_t Value() const { return m_value; }
    bool IsNull() const { return m_value == 0; }

    friend auto operator<=>(const PatchId&, const PatchId&) = default;

private:
    std::uint64_t m_value = 0;
};

} // namespace patchwell

template <> struct std::hash<patchwell::PatchId>
{
    std::size_t operator()(const patchwell::PatchId& id) const noexcept
    {
        return static_cast<std::size_t>(id.Value());
    }
};
