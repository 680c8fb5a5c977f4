#pragma once

#include "platform/MessageBoxes.h"

#include <QList>
#include <functional>

// Records every box and answers it at once. onShow runs inside the box, the way code
// that reacts while a modal box is open would.
class FakeMessageBoxes final : public IMessageBoxes
{
public:
    struct Shown
    {
        QString text;
        Icon icon;
        Buttons buttons;
    };

    Answer show(const QString &text, Icon icon, Buttons buttons) override
    {
        shown.append({text, icon, buttons});
        if (onShow)
            onShow(shown.last());
        return buttons == Buttons::YesNo ? yesNoAnswer : Answer::Ok;
    }

    bool showNotice(const QString &text, Icon icon, int closesAfterMs) override
    {
        shown.append({text, icon, Buttons::Ok});
        noticeMs.append(closesAfterMs);
        if (onShow)
            onShow(shown.last());
        return noticeAnswered;
    }

    PageDialogAnswer showPageDialog(const PageDialog &dialog) override
    {
        pageDialogs.append(dialog);
        if (onPageDialog)
            onPageDialog(dialog);
        return pageDialogAnswer;
    }

    QList<Shown> shown;
    // For each notice among shown, in order: after how long it closes by itself.
    QList<int> noticeMs;
    QList<PageDialog> pageDialogs;
    PageDialogAnswer pageDialogAnswer;
    std::function<void(const PageDialog &)> onPageDialog;
    bool noticeAnswered = true;
    Answer yesNoAnswer = Answer::Yes;
    std::function<void(const Shown &)> onShow;
};
