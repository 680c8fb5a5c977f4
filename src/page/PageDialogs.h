#pragma once

#include "platform/MessageBoxes.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;

// The page's own dialogs (alert, confirm, prompt, the leave-page question) as the operator
// gets them: through the program's message boxes, modal to the console, in its language. A
// page that opens dialog after dialog would keep the console locked: from a document's second
// dialog on, the operator may turn its dialogs off until the next document. A dialog takes the
// keyboard only from the console itself: one that came up while the operator typed in another
// program took what they typed there (a password) into the page. Its text is bounded, so that
// the box fits the screen whatever the page wrote.
class PageDialogs final
{
public:
    enum class Kind { Alert, Confirm, Prompt, Leave };
    // opening runs first, so that the console comes up before the dialog, and says whether
    // there is still a view to show it for. holdRead is told while a dialog is open.
    // operatorThere, asked before opening, says whether the operator is in the console; without
    // it a dialog never takes the keyboard. This object may be destroyed while its dialog is
    // open.
    struct Hooks
    {
        std::function<QWidget *()> over;
        std::function<bool()> opening;
        std::function<void(bool)> holdRead;
        std::function<bool()> operatorThere;
    };

    // A dialog shows at most this many UTF-16 units and lines of the page's text; a cut text
    // ends in "…". The page gets no answer about the text, so the whole is never needed.
    static constexpr int textBound = 500;
    static constexpr int lineBound = 15;

    PageDialogs(IMessageBoxes &boxes, Hooks hooks);
    ~PageDialogs();
    Q_DISABLE_COPY_MOVE(PageDialogs)

    // True when accepted; answer takes a prompt's text. Declined unshown once turned off.
    bool run(Kind kind, const QString &text, const QString &defaultText, QString *answer);
    // A new document: its dialogs start afresh.
    void documentStarted();
    bool isOpen() const { return m_open > 0; }

    // The question the engine asks before a page is left, in the program's language.
    static const QString &leaveText();
    // text as a dialog shows it: within textBound and lineBound.
    static QString shownText(const QString &text);

private:
    void closed(bool noMore);

    IMessageBoxes &m_boxes;
    Hooks m_hooks;
    int m_open = 0;
    int m_shown = 0;
    bool m_blocked = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
