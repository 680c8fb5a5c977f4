/*
 * Declares the final Qt implementation of IMessageBoxes; its only state is the widget passed at
 * construction, which defaults to null.
 */
#pragma once

#include "platform/MessageBoxes.h"

class QWidget;

class QtMessageBoxes final : public IMessageBoxes
{
public:
    explicit QtMessageBoxes(QWidget *parent = nullptr) : m_parent(parent) {}
    Answer show(const QString &text, Icon icon, Buttons buttons) override;
    PageDialogAnswer showPageDialog(const PageDialog &dialog) override;
    bool showNotice(const QString &text, Icon icon, int closesAfterMs) override;

private:
    /* Not deleted by this class, so the widget must be freed elsewhere. */
    QWidget *m_parent;
};
