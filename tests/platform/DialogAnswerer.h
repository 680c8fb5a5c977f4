#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

// The page dialog on screen, if any.
inline QDialog *visibleDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog && dialog->isVisible() &&
            (qobject_cast<QMessageBox *>(dialog) || qobject_cast<QInputDialog *>(dialog)))
            return dialog;
    }
    return nullptr;
}

// Answers the next page dialog from inside its modal loop, where the test itself cannot
// run, and notes what the dialog looked like.
class DialogAnswerer final : public QObject
{
public:
    // accept: the first button or Cancel; input: the text to type into a prompt;
    // block: ticks the box that turns off further dialogs; delayMs: how long to leave the
    // dialog open first.
    DialogAnswerer(bool accept, const QString &input = {}, bool block = false, int delayMs = 0)
        : m_accept(accept), m_input(input), m_block(block), m_delayMs(delayMs)
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::check);
        m_timer.start(20);
    }

    bool seen = false;
    bool plain = true;
    bool hadBlockBox = false;
    QString text;
    QString title;
    QWidget *parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    // Whether the contents of the parent's window took input while the dialog was open.
    bool parentEnabled = true;
    std::function<void()> beforeAnswer;

private:
    void check()
    {
        QDialog *dialog = visibleDialog();
        if (!dialog)
            return;
        if (!seen) {
            seen = true;
            m_open.start();
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            modality = dialog->windowModality();
            parentEnabled = false;
            const auto contents =
                parent ? parent->window()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)
                       : QList<QWidget *>();
            for (QWidget *child : contents)
                parentEnabled = parentEnabled || (!child->isWindow() && child->isEnabled());
            hadBlockBox = !dialog->findChildren<QCheckBox *>().isEmpty();
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (label->text().isEmpty() || label->pixmap().toImage().width() > 0)
                    continue;
                plain = plain && label->textFormat() == Qt::PlainText;
                if (text.isEmpty())
                    text = label->text();
            }
        }
        if (m_open.elapsed() < m_delayMs)
            return;
        m_timer.stop();
        if (beforeAnswer)
            beforeAnswer();
        if (m_block) {
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                box->setChecked(true);
        }
        if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
            input->setTextValue(m_input);
            m_accept ? input->accept() : input->reject();
            return;
        }
        const QString wanted = m_accept ? QStringLiteral("确定") : QStringLiteral("取消");
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == wanted) {
                button->click();
                return;
            }
        }
        dialog->reject();
    }

    bool m_accept;
    QString m_input;
    bool m_block;
    int m_delayMs;
    QTimer m_timer;
    QElapsedTimer m_open;
};
