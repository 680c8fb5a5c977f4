#pragma once

#include <QString>

// Every message box of the program goes through this seam, so that tests can answer a
// box in advance instead of blocking on it. Boxes carry the application title.
class IMessageBoxes
{
public:
    enum class Icon { None, Information, Warning, Question };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~IMessageBoxes() = default;
    virtual Answer show(const QString &text, Icon icon = Icon::None,
                        Buttons buttons = Buttons::Ok) = 0;
};
