#include "popup/AlertNotice.h"

#include "platform/Accessibility.h"
#include "popup/msg.h"

AlertNotice::AlertNotice(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("alertNotice"));
    Accessibility::describeAs(this, QAccessible::Notification, msg::heading());
    setFixedSize(0, 0);
    hide();
}

void AlertNotice::announce(const QString &text)
{
    // The popup shows at most this much of a message, too.
    setAccessibleDescription(text.left(4096));
    Accessibility::announce(this);
}
