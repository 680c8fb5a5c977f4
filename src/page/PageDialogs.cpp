#include "page/PageDialogs.h"

#include <utility>

PageDialogs::PageDialogs(IMessageBoxes &boxes, Hooks hooks)
    : m_boxes(boxes), m_hooks(std::move(hooks))
{}

PageDialogs::~PageDialogs()
{
    *m_alive = false;
}

const QString &PageDialogs::leaveText()
{
    static const QString text = QStringLiteral("确定要离开此页面吗？您所做的更改可能不会保存。");
    return text;
}

bool PageDialogs::run(Kind kind, const QString &text, const QString &defaultText, QString *answer)
{
    if (m_blocked)
        return false;
    const std::shared_ptr<bool> alive = m_alive;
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
        dialog.text = text;
        break;
    case Kind::Confirm:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Confirm;
        dialog.text = text;
        break;
    case Kind::Leave:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Confirm;
        dialog.text = leaveText();
        break;
    case Kind::Prompt:
        dialog.kind = IMessageBoxes::PageDialog::Kind::Prompt;
        dialog.text = text;
        dialog.defaultText = defaultText;
        break;
    }
    dialog.offerNoMore = m_shown > 0;
    dialog.over = m_hooks.over ? m_hooks.over() : nullptr;
    ++m_shown;
    const IMessageBoxes::PageDialogAnswer reply = m_boxes.showPageDialog(dialog);
    if (!*alive)
        return false;
    closed(reply.noMore);
    if (reply.accepted && answer && kind == Kind::Prompt)
        *answer = reply.text;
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
    m_shown = 0;
    m_blocked = false;
}
