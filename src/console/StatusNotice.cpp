/*
 * A hidden, zero-size widget described as an accessible notification; announce puts the status in
 * its description and has it announced.
 */
#include "console/StatusNotice.h"

#include "platform/Accessibility.h"

StatusNotice::StatusNotice(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("statusNotice"));
    Accessibility::describeAs(this, QAccessible::Notification, heading());
    setFixedSize(0, 0);
    hide();
}

QString StatusNotice::heading()
{
    return QStringLiteral("状态提示：");
}

void StatusNotice::announce(const QString &status)
{
    setAccessibleDescription(status);
    Accessibility::announce(this);
}
