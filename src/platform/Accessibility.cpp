#include "platform/Accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

const char roleProperty[] = "quorvaneAccessibleRole";
const char subjectProperty[] = "quorvaneAccessibleSubject";
const char entryToldProperty[] = "quorvaneAccessibleEntryTold";
const QString announcementName = QStringLiteral("quorvaneAnnouncement");

QString withoutAccessKey(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            ++i;
            if (i == text.size())
                break;
        }
        plain += text.at(i);
    }
    return plain;
}

// A button of a caption that another button shares: "试听 呼叫铃声", "停止 呼叫铃声".
class SubjectButton final : public QAccessibleWidget
{
public:
    explicit SubjectButton(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        return withoutAccessKey(button()->text()) + QLatin1Char(' ') +
               button()->property(subjectProperty).toString();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (const auto *push = qobject_cast<const QPushButton *>(button()))
            state.defaultButton = push->isDefault();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString &name) override
    {
        if (name != pressAction())
            QAccessibleWidget::doAction(name);
        else if (button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// A drop-down list named by its label, its value the entry shown. Qt names a list on Linux by
// its entry, so that a reader said "mp3/1.mp3" for the call sound's list. Orca 43 takes a
// list's entry from its text (Qt 6.4's bridge has no selection to offer it), so the entry is
// the list's text too; a change of entry is told as its row taking the focus, the one event
// Orca speaks for a list (it drops a list's name and selection changes as redundant).
class NamedList final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit NamedList(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The entry as read-only text, the caret at its start.
    QString text(int startOffset, int endOffset) const override
    {
        const QString entry = list()->currentText();
        const qsizetype start = qBound(qsizetype(0), qsizetype(startOffset), entry.size());
        const qsizetype end =
            endOffset < 0 ? entry.size() : qBound(start, qsizetype(endOffset), entry.size());
        return entry.mid(start, end - start);
    }
    int characterCount() const override { return int(list()->currentText().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            if (!list()->accessibleName().isEmpty())
                return list()->accessibleName();
            return Accessibility::buddyText(list());
        case QAccessible::Value:
            return list()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The entries, as Qt gives them for its own lists.
    int childCount() const override { return list()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index != 0 || !list()->view())
            return nullptr;
        return QAccessible::queryAccessibleInterface(list()->view());
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && list()->view() && child->object() == list()->view() ? 0 : -1;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        const bool open = list()->view() && list()->view()->isVisible();
        state.expanded = open;
        state.collapsed = !open;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name == showMenuAction() || name == pressAction())
            list()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QComboBox *list() const { return static_cast<QComboBox *>(widget()); }
};

// A widget is described once, when Qt is first asked about it; a change of its text on the way
// may have asked already (while a reader listens), so that description goes.
void describeAgain(QObject *object)
{
    if (QAccessibleInterface *described = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(described));
}

// The entry a focused list changes to is told as its row taking the focus.
void tellEntryChanges(QComboBox *list)
{
    if (list->property(entryToldProperty).toBool())
        return;
    list->setProperty(entryToldProperty, true);
    QObject::connect(list, &QComboBox::currentIndexChanged, list, [list](int row) {
        QAbstractItemView *view = list->view();
        if (row < 0 || !view || !list->hasFocus() || view->isVisible())
            return;
        QAccessibleInterface *entries = QAccessible::queryAccessibleInterface(view);
        if (!entries)
            return;
        QAccessibleEvent focus(view, QAccessible::Focus);
        focus.setChild(row);
        QAccessible::updateAccessibility(&focus);
    });
}

QAccessibleInterface *interfaceFor(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    const QVariant role = widget->property(roleProperty);
    if (role.isValid())
        return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
    if (auto *button = qobject_cast<QAbstractButton *>(widget);
        button && button->property(subjectProperty).isValid())
        return new SubjectButton(button);
    if (auto *list = qobject_cast<QComboBox *>(widget);
        list && !list->isEditable() &&
        (!list->accessibleName().isEmpty() || !Accessibility::buddyText(list).isEmpty())) {
        tellEntryChanges(list);
        return new NamedList(list);
    }
    return nullptr;
}

} // namespace

namespace Accessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(interfaceFor);
        return true;
    }();
    Q_UNUSED(installed);
}

void describeAs(QWidget *widget, QAccessible::Role role, const QString &name)
{
    install();
    widget->setProperty(roleProperty, int(role));
    describeAgain(widget);
    if (!name.isEmpty())
        widget->setAccessibleName(name);
}

void nameButtonFor(QAbstractButton *button, const QString &subject)
{
    install();
    button->setProperty(subjectProperty, subject);
    describeAgain(button);
}

void announce(QWidget *notification)
{
    QAccessibleEvent shown(notification, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void announce(QWidget *window, const QString &heading, const QString &text)
{
    if (!window || text.isEmpty())
        return;
    // The one before stays until now, so that a reader still reading it finds it.
    const QList<QWidget *> earlier =
        window->findChildren<QWidget *>(announcementName, Qt::FindDirectChildrenOnly);
    for (QWidget *old : earlier)
        old->deleteLater();
    auto *notice = new QWidget(window);
    notice->setObjectName(announcementName);
    notice->setFixedSize(0, 0);
    notice->hide();
    describeAs(notice, QAccessible::Notification, heading);
    notice->setAccessibleDescription(text);
    announce(notice);
}

QString buddyText(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent)
        return {};
    const QList<QLabel *> labels = parent->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    for (const QLabel *label : labels) {
        if (label->buddy() == widget)
            return withoutAccessKey(label->text());
    }
    return {};
}

} // namespace Accessibility
