#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// How long the page's own requests to its own site take to be answered: the console's poll
// is among them, and the status poll reads the page just after the poll's answer. A script
// in the program's isolated world watches the engine's timing of each finished request; the
// page can neither reach that world nor make an entry up.
class AnswerTimes final
{
public:
    // The slowest of this many latest answers counts.
    static constexpr int kept = 8;

    // Run in the isolated world at document creation.
    static QString installScript();
    // Run in the isolated world: the slowest recent answer in ms, or -1 when none was seen.
    static QString questionScript();
    // The answer of questionScript; nothing when none was seen or it cannot be read.
    static std::optional<qint64> fromScriptResult(const QVariant &result);
};
