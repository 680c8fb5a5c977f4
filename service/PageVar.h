#pragma once

#include <QJsonValue>

// What the console page's script holds in one of its window variables s, m and i. Besides
// ordinary values, a page may declare a variable without a value or not declare it at all;
// the client has to survive both, so the service can produce them.
struct PageVar
{
    enum class Mode { Value, Undefined, Undeclared };

    Mode mode = Mode::Value;
    QJsonValue value;

    static PageVar of(const QJsonValue &value) { return PageVar{Mode::Value, value}; }
};
