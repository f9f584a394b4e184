#pragma once

#include <QString>
#include <vector>

namespace patchwell {

// The packages the last download run could not bring, with why, kept from its
// package-ended events so that the reasons outlive the list's marks.
class LastRunFailures
{
public:
    struct Failure
    {
        QString package;
        QString reason;
    };

    void Begin()
    {
        m_failures.clear();
        m_ran = true;
    }
    void Add(QString package, QString reason)
    {
        m_failures.push_back({std::move(package), std::move(reason)});
    }

    // Whether a run happened since the program started.
    bool Ran() const { return m_ran; }
    const std::vector<Failure>& Failures() const { return m_failures; }

private:
    std::vector<Failure> m_failures;
    bool m_ran = false;
};

} // namespace patchwell
