/*
 * Records every exit code it is asked for, in order.
 */
#pragma once

#include "platform/ProcessControl.h"

#include <QList>

class FakeProcessControl final : public IProcessControl
{
public:
    void exitNow(int code) override { exits.append(code); }
    QList<int> exits;
};
