#include "console/StatusTick.h"

#include "page/PageText.h"

const QString StatusTick::titlePrefix = QStringLiteral("Quorvane珀薇兰 - 设置状态为:");
const QString StatusTick::loginTitlePrefix = QStringLiteral("登陆");

namespace {

using Difference = PageValue::Difference;

// m against the stored message. A text cut at the read bound is told apart by its whole
// length and digest, which lastMessageRead keeps for the message stored from it.
Difference messageDifference(const PageValue &m, const QString &lastMessage,
                             const PageValue &lastMessageRead)
{
    const bool storedCut = lastMessageRead.isCut() && lastMessageRead.text() == lastMessage;
    if (storedCut && m.kind() == PageValue::Kind::Text)
        return m == lastMessageRead ? Difference::Same : Difference::Differs;
    return m.comparedWithText(lastMessage);
}

} // namespace

StatusTick::Output StatusTick::waiting(bool busy)
{
    Output out;
    out.enableMenu = !busy;
    return out;
}

StatusTick::Output StatusTick::run(const Input &input)
{
    Output out;

    // 1. The menu, once the view is idle.
    out.enableMenu = !input.busy;

    // 2. The login page: neither the title nor the alerts are touched. The same holds for a
    // page the service did not serve, and while what the page holds is not known: the
    // stored alert must not sound again with no visitor behind it.
    const PageSnapshot &page = input.page;
    if (input.locationName.startsWith(loginTitlePrefix) ||
        page.title.startsWith(loginTitlePrefix) || page.lost || !input.servicePage)
        return out;
    // A document still arriving whose scripts have not set the variables yet is a page on
    // its way, not a page without them: its missing values would sound the stored alert.
    if (page.loading &&
        (page.s.kind() == PageValue::Kind::Missing || page.m.kind() == PageValue::Kind::Missing))
        return out;
    const bool document = page.answered;

    // 3. The operator's status into the title.
    if (document) {
        const auto status = page.s.toWhole(0, input.statusText.size() - 1);
        const auto own = page.i.toText();
        if (status.ok() && own.outcome != PageValue::Outcome::Failed)
            out.title = titlePrefix + PageText::oneLine(own.value) + QStringLiteral(" - ") +
                        input.statusText.at(int(status.value));
    }

    // 4. The change test. Without a document it cannot be evaluated, which counts as true.
    if (document) {
        const Difference s = page.s.comparedWithNumber(input.lastStatus);
        const Difference m = messageDifference(page.m, input.lastMessage, input.lastMessageRead);
        const bool failed = s == Difference::Failed || m == Difference::Failed;
        if (!failed && s != Difference::Differs && m != Difference::Differs)
            return out;
    }

    // 5. The two stores, each on its own.
    if (document) {
        const auto message = page.m.toText();
        if (message.ok()) {
            out.lastMessage = message.value;
            out.lastMessageRead = page.m;
        }
        const auto status = page.s.toWhole(-32768, 32767);
        if (status.ok())
            out.lastStatus = qint16(status.value);
    }

    // 6. The alert for the status now stored.
    switch (out.lastStatus.value_or(input.lastStatus)) {
    case 1:
        if (const auto address =
                soundAddress(QStringLiteral("ring/"), input.msgRing, QStringLiteral(".wav")))
            out.actions.append({Step::SetUrl, *address});
        out.actions.append({Step::Play, {}});
        out.actions.append({Step::SetTag, QString::fromLatin1(messageTag)});
        out.actions.append({input.consoleShown ? Step::ShowConsole : Step::ShowPopup, {}});
        out.alert = Alert::Message;
        out.alertOnConsole = input.consoleShown;
        break;
    case 2:
        if (const auto address =
                soundAddress(QStringLiteral("mp3/"), input.callRing, QStringLiteral(".mp3")))
            out.actions.append({Step::SetUrl, *address});
        out.actions.append({Step::Play, {}});
        out.actions.append({Step::SetTag, QString::fromLatin1(callTag)});
        out.actions.append({Step::ShowPopup, {}});
        out.alert = Alert::Call;
        break;
    case 3:
        // A connected call ends the ringing for good: with the tag left at "call", every
        // later sound, a settings preview included, would repeat without end.
        out.actions.append({Step::Stop, {}});
        out.actions.append({Step::SetTag, QString()});
        break;
    default:
        // A call declined, cleared or left by its visitor ends as surely as one answered:
        // a ring with no caller behind it would go on until the next sound.
        if (input.lastStatus == 2 && out.lastStatus && *out.lastStatus != 2) {
            out.actions.append({Step::Stop, {}});
            out.actions.append({Step::SetTag, QString()});
        }
        break;
    }
    return out;
}

bool StatusTick::restartsOnMediaChange(const QString &tag)
{
    return tag == QLatin1String(callTag);
}

std::optional<QString> StatusTick::soundAddress(const QString &folder, const QString &index,
                                                const QString &extension)
{
    const std::optional<double> n = PageValue::numberFromText(index);
    if (!n)
        return std::nullopt;
    return folder + PageValue::numberText(*n + 1) + extension;
}

QString StatusTick::describe(const QList<Action> &actions)
{
    QStringList parts;
    for (const Action &a : actions) {
        switch (a.step) {
        case Step::SetUrl:
            parts.append(QStringLiteral("url:") + a.text);
            break;
        case Step::Play:
            parts.append(QStringLiteral("play"));
            break;
        case Step::Stop:
            parts.append(QStringLiteral("stop"));
            break;
        case Step::SetTag:
            parts.append(QStringLiteral("tag:") + a.text);
            break;
        case Step::ShowPopup:
            parts.append(QStringLiteral("popup"));
            break;
        case Step::ShowConsole:
            parts.append(QStringLiteral("console"));
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}
