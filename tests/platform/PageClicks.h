#pragma once

#include <QApplication>
#include <QMenu>
#include <QPoint>
#include <QTest>
#include <QWebEngineView>

#include <optional>

// Evaluates a page expression that yields a number; -1 when the page does not answer.
inline int pageNumber(QWebEngineView *view, const QString &expression)
{
    std::optional<int> result;
    view->page()->runJavaScript(expression, [&result](const QVariant &v) { result = v.toInt(); });
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, 10000);
    return result.value_or(-1);
}

// Right-clicks the page until it has seen a mouse press: a freshly loaded page drops input
// until its first frame is up, and nothing tells when that is. The page counts its presses
// in `downs`.
inline bool rightClickUntilPageSees(QWebEngineView *view, QPoint at = QPoint(50, 50))
{
    return QTest::qWaitFor(
        [&] {
            if (QWidget *target = view->focusProxy())
                QTest::mouseClick(target, Qt::RightButton, {}, at);
            return pageNumber(view, QStringLiteral("downs")) > 0;
        },
        20000);
}

// The first visible pop-up menu of the application, if any.
inline QMenu *visibleMenu()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            return menu;
    }
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}
