#pragma once

#include <QString>

class QWidget;

// Every message box of the program goes through this seam, so that tests can answer a
// box in advance instead of blocking on it. Boxes carry the application title.
class IMessageBoxes
{
public:
    enum class Icon { None, Information, Warning, Question };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    // One of a web page's own dialogs, shown as plain text, modal to the window `over`.
    struct PageDialog
    {
        enum class Kind { Alert, Confirm, Prompt };
        Kind kind = Kind::Alert;
        QString text;
        // What a prompt's field holds at first.
        QString defaultText;
        // Whether the operator is offered to turn off the page's further dialogs.
        bool offerNoMore = false;
        // The operator is in the window `over`: the dialog takes the keyboard. Otherwise it
        // comes up without it, asks for attention and is announced to a screen reader; the
        // operator's own click or key gives it the keyboard.
        bool takesKeyboard = false;
        QWidget *over = nullptr;
    };
    struct PageDialogAnswer
    {
        bool accepted = false;
        // A prompt's text, when accepted.
        QString text;
        bool noMore = false;
    };

    virtual ~IMessageBoxes() = default;
    virtual Answer show(const QString &text, Icon icon = Icon::None,
                        Buttons buttons = Buttons::Ok) = 0;
    virtual PageDialogAnswer showPageDialog(const PageDialog &dialog) = 0;
    // A box that wants no answer and must not be lost behind another window: it stays above
    // the others and closes by itself after closesAfterMs, unless the operator closes it first.
    // True when the operator closed it.
    virtual bool showNotice(const QString &text, Icon icon, int closesAfterMs) = 0;
};
