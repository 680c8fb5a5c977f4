/*
 * Shows the page's dialogs through the program's message boxes, cuts the page's text to bounds and
 * counts the dialogs of each document. run calls the hooks in a fixed order around the box. After
 * each call that can run other code it checks a shared alive flag, because the object may be
 * destroyed meanwhile. closed keeps the open count and the read hold in step.
 */
#include "page/PageDialogs.h"

#include <utility>

PageDialogs::PageDialogs(IMessageBoxes &boxes, Hooks hooks)
    : m_boxes(boxes), m_hooks(std::move(hooks))
{}

// Each running call holds its own copy of the flag's pointer, so a run still inside a hook or the
// box sees false and returns without touching members.
PageDialogs::~PageDialogs()
{
    *m_alive = false;
}

const QString &PageDialogs::leaveText()
{
    static const QString text = QStringLiteral("确定要离开此页面吗？您所做的更改可能不会保存。");
    return text;
}

QString PageDialogs::shownText(const QString &text)
{
    // The cut comes at 500 units or at the fifteenth line break, whichever is first; a text of
    // twenty short lines is cut at its fifteenth '\n', and that break itself is dropped.
    qsizetype end = qMin(text.size(), qsizetype(textBound));
    qsizetype breaks = 0;
    for (qsizetype k = 0; k < end; ++k) {
        if (text.at(k) == QLatin1Char('\n') && ++breaks == lineBound) {
            end = k;
            break;
        }
    }
    // A text within both bounds comes back unchanged, without the ellipsis.
    if (end == text.size())
        return text;
    // A pair of surrogates stays whole or goes whole.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QStringLiteral("…");
}

bool PageDialogs::run(Kind kind, const QString &text, const QString &defaultText, QString *answer)
{
    if (m_blocked)
        return false;
    const std::shared_ptr<bool> alive = m_alive;
    // Asked before the console comes up for the dialog, which may make it active.
    const bool operatorThere = m_hooks.operatorThere && m_hooks.operatorThere();
    if (!*alive)
        return false;
    // The count goes up before holdRead and opening, so that a refused opening still passes
    // through closed and the hold is released.
    ++m_open;
    if (m_hooks.holdRead)
        m_hooks.holdRead(true);
    const bool showing = !m_hooks.opening || m_hooks.opening();
    if (!*alive)
        return false;
    if (!showing) {
        closed(false);
        return false;
    }

    IMessageBoxes::PageDialog dialog;
    switch (kind) {
    case Kind::Alert:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Alert;
        dialog.text = shownText(text);
        break;
    case Kind::Confirm:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Confirm;
        dialog.text = shownText(text);
        break;
    case Kind::Leave:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Confirm;
        dialog.text = leaveText();
        break;
    case Kind::Prompt:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Prompt;
        dialog.text = shownText(text);
        dialog.defaultText = defaultText;
        break;
    }
    // The choice to turn dialogs off is offered from the document's second shown dialog on, since
    // m_shown counts only dialogs that reached the box.
    dialog.offerNoMore = m_shown > 0;
    dialog.takesKeyboard = operatorThere;
    dialog.over = m_hooks.over ? m_hooks.over() : nullptr;
    ++m_shown;
    const IMessageBoxes::PageDialogAnswer reply = m_boxes.showPageDialog(dialog);
    if (!*alive)
        return false;
    closed(reply.noMore);
    if (reply.accepted && answer && kind == Kind::Prompt)
        *answer = reply.text;
    // A declined box answers false, and a prompt's text is written only when accepted.
    return reply.accepted;
}

void PageDialogs::closed(bool noMore)
{
    --m_open;
    if (noMore)
        m_blocked = true;
    if (m_hooks.holdRead)
        m_hooks.holdRead(m_open > 0);
}

void PageDialogs::documentStarted()
{
    // Only this reset brings back the dialogs of a page the operator turned off.
    m_shown = 0;
    m_blocked = false;
}
