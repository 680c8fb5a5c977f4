#pragma once

#include <QValidator>

// Keeps a text box's value on one line of the settings file: line breaks and other control
// characters that typing cannot produce but pasting can are dropped as they come in.
class SingleLineValidator final : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleLineValidator)

public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override;
};
