#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The bytes of one INI file, split into lines once. Finds a key's value and sets one,
// keeping every other byte of the file as it was. Sections and keys match
// case-insensitively; names lose blanks and tabs at both ends, values blanks only.
//
// The text is GBK, unless the file begins with a UTF-8 byte-order mark: then it is UTF-8,
// the mark belongs to no line, and it stays at the front when the file is written again.
class IniContent final
{
public:
    explicit IniContent(const QByteArray &fileBytes = {});

    // The value of key in section, at most maxBytes bytes of it in the file's encoding and
    // never half a character; empty when the section or the key is missing.
    QString value(const QString &section, const QString &key, qsizetype maxBytes) const;
    // Replaces the value of a key that exists, or adds the key at the end of its section, or
    // the section with the key at the end of the file. Lines added follow the file's endings.
    void setValue(const QString &section, const QString &key, const QString &value);

    // The whole file as it would be written, byte-order mark included.
    QByteArray fileBytes() const;

    bool isUtf8() const { return m_utf8; }
    QByteArray encode(const QString &text) const;
    QString decode(QByteArrayView bytes) const;

private:
    struct Line
    {
        qsizetype start = 0;
        qsizetype length = 0; // without the line ending
        qsizetype endingLength = 0;
    };

    struct Location
    {
        qsizetype sectionHeader = -1; // line of the section's header
        qsizetype lastContent = -1;   // last non-blank line of the section
        qsizetype keyLine = -1;       // line holding the key
        QByteArrayView value;
    };

    void splitLines();
    QByteArrayView text(qsizetype line) const;
    // The name as a lookup sees it: trimmed, and only what the file's encoding can hold.
    QString lookupName(const QString &name) const;
    bool sameName(QByteArrayView inFile, const QString &name) const;
    Location locate(const QString &section, const QString &key) const;
    QByteArray lineEnding() const;

    QByteArray m_bytes; // without the byte-order mark
    bool m_utf8 = false;
    QList<Line> m_lines;
};
