#include "console/OperatorStatus.h"

#include "console/StatusTick.h"
#include "page/PageText.h"

const QString OperatorStatus::onlineWord = QStringLiteral("在线");

QString OperatorStatus::shownText(const QString &pageText)
{
    QString kept = PageText::shown(pageText);
    // A line break or tab would break the tooltip's one line; they part words, so a blank
    // stands for them.
    // A tray host may take the tooltip for markup (Qt's own XEmbed tooltip does, for a tag in
    // its first line): the page's brackets and ampersands are shown as their full-width forms.
    for (QChar &c : kept) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
        else if (c == QLatin1Char('<'))
            c = QChar(0xFF1C);
        else if (c == QLatin1Char('>'))
            c = QChar(0xFF1E);
        else if (c == QLatin1Char('&'))
            c = QChar(0xFF06);
    }
    kept = kept.simplified();
    // Cut by characters, never inside a surrogate pair.
    const QList<uint> characters = kept.toUcs4();
    if (characters.size() <= shownBound)
        return kept;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()),
                             shownBound - 1) +
           QChar(0x2026);
}

std::optional<QString> OperatorStatus::readOf(const PageSnapshot &page, const QString &locationName,
                                              bool servicePage)
{
    if (!page.answered || page.lost || !servicePage ||
        locationName.startsWith(StatusTick::loginTitlePrefix) ||
        page.title.startsWith(StatusTick::loginTitlePrefix))
        return std::nullopt;
    // A document still arriving has not set its variables yet.
    if (page.loading && (page.s.isMissing() || page.m.isMissing() || page.i.isMissing()))
        return std::nullopt;
    const auto own = page.i.toText();
    return own.outcome == PageValue::Outcome::Failed ? QString() : own.value;
}

bool OperatorStatus::claimsStatus(const QString &title)
{
    return title.startsWith(StatusTick::titlePrefix);
}

bool OperatorStatus::statusRead(const QString &pageText)
{
    m_onConsolePage = true;
    // Online only in the page's own word: a page that says anything else is not claimed to be.
    return show(pageText == onlineWord ? Look::Online : Look::Offline, shownText(pageText));
}

bool OperatorStatus::loginPageSeen()
{
    m_onConsolePage = false;
    return show(Look::Unknown, QString());
}

bool OperatorStatus::serviceLost()
{
    m_onConsolePage = false;
    return show(Look::NoService, QString());
}

bool OperatorStatus::show(Look look, const QString &text)
{
    if (look == m_look && text == m_text)
        return false;
    m_look = look;
    m_text = text;
    return true;
}

bool OperatorStatus::setAwayNote(const QString &note, Look look)
{
    const QString before = line();
    m_awayNote = note;
    m_awayNoteLook = look;
    return line() != before;
}

QString OperatorStatus::line() const
{
    switch (m_look) {
    case Look::Unknown:
        return QString();
    case Look::Online:
    case Look::Offline:
        if (!m_awayNote.isEmpty() && m_look == m_awayNoteLook)
            return m_awayNote;
        return m_text.isEmpty() ? QStringLiteral("状态未知") : m_text;
    case Look::NoService:
        return QStringLiteral("无法连接服务\n正在自动重试,在此期间收不到访客的消息和呼叫。");
    }
    return QString();
}

QString OperatorStatus::toolTip(const QString &base) const
{
    return m_look == Look::Unknown ? base : base + QStringLiteral(" - ") + line();
}

bool OperatorStatus::offlineBeforeExit(bool pageCommandsEnabled) const
{
    return pageCommandsEnabled && m_onConsolePage && m_look == Look::Online;
}
