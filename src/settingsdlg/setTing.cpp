#include "settingsdlg/setTing.h"

#include "buildconfig.h"
#include "platform/Accessibility.h"
#include "platform/MediaPlayer.h"
#include "platform/MessageBoxes.h"
#include "platform/ScreenUnits.h"
#include "settings/SettingsLoad.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsBanner.h"
#include "settingsdlg/SettingsDialogRules.h"
#include "settingsdlg/SingleLineValidator.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

using ScreenUnits::pixelRectFromTwips;
using ScreenUnits::pixelsFromTwips;

const QString previewIdle = QStringLiteral("试听");
const QString previewPlaying = QStringLiteral("停止");

// A label sizes itself to its text; the left and top edges are the designed ones.
QLabel *addLabel(QWidget *parent, int index, int left, int top, const QString &text)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("Label1(%1)").arg(index));
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // On the panel's window colour a child would otherwise draw in the text role's colour.
    label->setForegroundRole(QPalette::WindowText);
    label->move(pixelsFromTwips(left), pixelsFromTwips(top));
    label->adjustSize();
    return label;
}

QPushButton *addButton(QWidget *parent, const char *name, const QRect &geometry,
                       const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    return button;
}

QComboBox *addList(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(geometry);
    list->setEditable(false);
    return list;
}

QLineEdit *addTextBox(QWidget *parent, const char *name, const QRect &geometry, int maxLength)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(geometry);
    box->setMaxLength(maxLength);
    return box;
}

} // namespace

setTing::setTing(cIniFile &ini, AppSettings &settings, const QString &settingsFolder,
                 IMediaPlayer &player, IMessageBoxes &boxes, const QIcon &icon, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_ini(ini), m_settings(settings), m_settingsFolder(settingsFolder), m_player(player),
      m_boxes(boxes), m_icon(icon)
{
    setObjectName(QStringLiteral("setTing"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setSizeGripEnabled(false);
    setWindowTitle(QStringLiteral("设置 - ") + QString::fromUtf8(buildconfig::windowTitleName));
    // The designed size is the area inside the frame, so that nothing is cut off whatever
    // frame the window manager draws.
    setFixedSize(pixelsFromTwips(6870), pixelsFromTwips(5415));

    auto *image1 = new SettingsBanner(this);
    image1->setObjectName(QStringLiteral("Image1"));
    image1->setGeometry(pixelRectFromTwips(60, 60, 6750, 525));
    Accessibility::describeAs(image1, QAccessible::Graphic, QStringLiteral("Quorvane"));

    auto *picture1 = new QWidget(this);
    picture1->setObjectName(QStringLiteral("Picture1"));
    picture1->setGeometry(pixelRectFromTwips(60, 600, 6750, 3825));
    picture1->setBackgroundRole(QPalette::Base);
    picture1->setAutoFillBackground(true);
    // A panel that only holds the fields: the keyboard goes straight on to what it holds.
    picture1->setFocusPolicy(Qt::NoFocus);

    // Each field is named by the label before it, and the hint after it describes it.
    QLabel *idLabel = addLabel(picture1, 0, 240, 240, QStringLiteral("系统ID:"));
    m_sID = addTextBox(picture1, "sID", pixelRectFromTwips(1170, 150, 1845, 390), 10);
    idLabel->setBuddy(m_sID);
    m_sID->setAccessibleDescription(
        addLabel(picture1, 2, 3120, 240, QStringLiteral("在这里输入您的珀薇兰的ID号,数字"))
            ->text());
    QLabel *nameLabel = addLabel(picture1, 1, 240, 780, QStringLiteral("用户名:"));
    m_sUsername = addTextBox(picture1, "sUsername", pixelRectFromTwips(1170, 660, 1845, 390), 20);
    nameLabel->setBuddy(m_sUsername);
    // A name pasted with its line end would otherwise make a file line the store refuses.
    m_sUsername->setValidator(new SingleLineValidator(m_sUsername));
    m_sUsername->setAccessibleDescription(
        addLabel(picture1, 5, 3120, 750, QStringLiteral("登录客服系统时使用的用户名"))->text());
    QLabel *ringLabel = addLabel(picture1, 3, 240, 1260, QStringLiteral("呼叫铃声:"));
    m_sRing = addList(picture1, "sRing", pixelRectFromTwips(1170, 1170, 4215, 300));
    ringLabel->setBuddy(m_sRing);
    m_ringView =
        addButton(picture1, "ringView", pixelRectFromTwips(5400, 1140, 705, 315), previewIdle);
    Accessibility::nameButtonFor(m_ringView, QStringLiteral("呼叫铃声"));
    QLabel *msgLabel = addLabel(picture1, 4, 240, 1710, QStringLiteral("消息铃声:"));
    m_sMsg = addList(picture1, "sMsg", pixelRectFromTwips(1170, 1650, 4215, 300));
    msgLabel->setBuddy(m_sMsg);
    m_msgView =
        addButton(picture1, "msgView", pixelRectFromTwips(5400, 1620, 705, 315), previewIdle);
    Accessibility::nameButtonFor(m_msgView, QStringLiteral("消息铃声"));

    QLabel *awayLabel = addLabel(picture1, 6, 240, 2190, QStringLiteral("自动下线:"));
    m_sAwayMinutes =
        addTextBox(picture1, "sAwayMinutes", pixelRectFromTwips(1170, 2100, 1845, 390), 4);
    awayLabel->setBuddy(m_sAwayMinutes);
    m_sAwayMinutes->setAccessibleDescription(
        addLabel(picture1, 7, 3120, 2190, QStringLiteral("分钟无人操作后自动下线,0 = 从不"))
            ->text());

    m_firstStartNote = new QLabel(firstStartText(), picture1);
    m_firstStartNote->setObjectName(QStringLiteral("firstStartNote"));
    m_firstStartNote->setTextFormat(Qt::PlainText);
    m_firstStartNote->setWordWrap(true);
    m_firstStartNote->setForegroundRole(QPalette::WindowText);
    m_firstStartNote->setGeometry(pixelRectFromTwips(240, 2640, 6270, 1100));
    m_firstStartNote->hide();

    m_cmdUpdate = addButton(this, "cmdUpdate", pixelRectFromTwips(1590, 4680, 1515, 405),
                            QStringLiteral("保存设置(&S)"));
    m_cmdCancel = addButton(this, "cmdCancel", pixelRectFromTwips(3810, 4680, 1515, 405),
                            QStringLiteral("取消设置(&C)"));
    // Enter saves from anywhere but another button; Esc goes through reject().
    m_cmdUpdate->setDefault(true);

    setTabOrder(picture1, m_cmdUpdate);
    setTabOrder(m_cmdUpdate, m_cmdCancel);
    setTabOrder(m_cmdCancel, m_sID);
    setTabOrder(m_sID, m_sUsername);
    setTabOrder(m_sUsername, m_sRing);
    setTabOrder(m_sRing, m_sMsg);
    setTabOrder(m_sMsg, m_ringView);
    setTabOrder(m_ringView, m_msgView);
    setTabOrder(m_msgView, m_sAwayMinutes);
    // The ID is what an operator comes to change.
    m_sID->setFocus();

    connect(m_cmdUpdate, &QPushButton::clicked, this, &setTing::onCmdUpdateClicked);
    connect(m_cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // activated: every choice by the operator, by mouse, keys or wheel, the same entry again
    // included; changes made by the load call the handlers themselves.
    connect(m_sRing, &QComboBox::activated, this, &setTing::onSRingChosen);
    connect(m_sMsg, &QComboBox::activated, this, &setTing::onSMsgChosen);
    connect(m_ringView, &QPushButton::clicked, this, &setTing::onRingViewClicked);
    connect(m_msgView, &QPushButton::clicked, this, &setTing::onMsgViewClicked);
    connect(&m_player, &IMediaPlayer::mediaChange, this, &setTing::onMediaChange);
}

void setTing::load()
{
    setWindowIcon(m_icon);
    LoadINI();

    // An ID the file does not hold as a usable number shows as an empty box, not as 0.
    m_sID->setText(m_unusableKeys.contains(QStringLiteral("systemID"))
                       ? QString()
                       : QString::number(m_settings.systemID));
    m_sUsername->setText(m_settings.username);
    const bool awayUnusable =
        std::any_of(m_unusableKeys.cbegin(), m_unusableKeys.cend(), [](const QString &key) {
            return key.startsWith(QLatin1String("awayMinutes"));
        });
    m_sAwayMinutes->setText(awayUnusable ? QString() : QString::number(m_settings.awayMinutes));

    m_sMsg->clear();
    m_sMsg->addItems(SettingsDialogRules::messageSounds(
        m_ini.GetFile(modQuorvane::settingsSection(), QStringLiteral("msgCound"))));
    m_sRing->clear();
    m_sRing->addItems(SettingsDialogRules::callSounds(
        m_ini.GetFile(modQuorvane::settingsSection(), QStringLiteral("ringCount"))));

    m_sRing->setCurrentIndex(
        SettingsDialogRules::entryIndex(m_settings.callRing, m_sRing->count()));
    onSRingChosen();
    m_sMsg->setCurrentIndex(SettingsDialogRules::entryIndex(m_settings.msgRing, m_sMsg->count()));
    onSMsgChosen();
}

void setTing::LoadINI()
{
    m_unusableKeys = modQuorvane::loadSettings(m_ini, m_settings, m_settingsFolder);
    m_warningDue = !m_unusableKeys.isEmpty();
}

QString setTing::firstStartText()
{
    return QStringLiteral(
        "欢迎使用。设置中还是安装时自带的演示帐号，请先填写您自己的系统ID和用户名，"
        "然后按“保存设置”，程序随即开始检测网络并登录。");
}

void setTing::setFirstStart()
{
    m_firstStart = true;
    m_firstStartNote->show();
    // A reader says why the dialog came before the first field.
    setAccessibleDescription(firstStartText());
}

void setTing::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_shownBefore) {
        m_shownBefore = true;
        placeOverOwner();
    }
    // Told over the dialog once it is on screen, not before it.
    if (m_warningDue) {
        m_warningDue = false;
        QTimer::singleShot(0, this, &setTing::warnAboutUnusableKeys);
    }
}

// Frame centred on the owner's frame, and wholly on the screen. It runs before the window
// manager frames the dialog, so the owner's frame stands in for the dialog's own; the frame
// then grows around the client area where it was put.
void setTing::placeOverOwner()
{
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    // An owner never put on screen has no place worth centring on.
    if (owner && !owner->windowHandle())
        owner = nullptr;
    const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;

    QMargins frame;
    if (owner) {
        const QRect inner = owner->geometry();
        const QRect outer = owner->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    QRect outer(QPoint(0, 0), size().grownBy(frame));
    const QRect area = screen->availableGeometry();
    outer.moveCenter(owner ? owner->frameGeometry().center() : area.center());
    outer.moveLeft(qMax(area.left(), qMin(outer.left(), area.right() - outer.width() + 1)));
    outer.moveTop(qMax(area.top(), qMin(outer.top(), area.bottom() - outer.height() + 1)));
    setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size()));
}

void setTing::warnAboutUnusableKeys()
{
    m_boxes.show(
        modQuorvane::settingsWarning(modQuorvane::settingsPath(m_settingsFolder), m_unusableKeys),
        IMessageBoxes::Icon::Warning);
}

void setTing::onCmdUpdateClicked()
{
    const QString id = m_sID->text();
    if (!SettingsDialogRules::isSystemId(id)) {
        m_boxes.show(SettingsDialogRules::badSystemIdText(), IMessageBoxes::Icon::Warning);
        return;
    }

    if (!SettingsDialogRules::isAwayMinutes(m_sAwayMinutes->text())) {
        m_boxes.show(SettingsDialogRules::badAwayMinutesText(), IMessageBoxes::Icon::Warning);
        return;
    }

    const QString path = modQuorvane::settingsPath(m_settingsFolder);
    m_ini.setIniFile(path);
    // One replacement of the file: the keys reach it together or not at all.
    const bool written = m_ini.WriteFile(
        modQuorvane::settingsSection(),
        SettingsDialogRules::savedKeys(id, m_sUsername->text(), m_sMsg->currentIndex(),
                                       m_sRing->currentIndex(), m_sAwayMinutes->text()));
    if (written && m_firstStart)
        accept();
    else if (written)
        m_boxes.show(SettingsDialogRules::savedText(), IMessageBoxes::Icon::Information);
    else
        m_boxes.show(SettingsDialogRules::saveFailedText(path), IMessageBoxes::Icon::Warning);
}

void setTing::onSRingChosen()
{
    m_player.stop();
    m_ringView->setText(previewIdle);
}

void setTing::onSMsgChosen()
{
    m_player.stop();
    m_msgView->setText(previewIdle);
}

void setTing::onRingViewClicked()
{
    preview(m_ringView, m_msgView, m_sRing);
}

void setTing::onMsgViewClicked()
{
    preview(m_msgView, m_ringView, m_sMsg);
}

void setTing::preview(QPushButton *own, QPushButton *other, const QComboBox *list)
{
    if (own->text() != previewIdle) {
        m_player.stop();
        own->setText(previewIdle);
        other->setText(previewIdle);
        return;
    }
    // With no entry chosen there is nothing to hear; the player keeps what it has.
    if (list->currentIndex() < 0)
        return;
    m_previewed = list->currentText();
    m_player.setUrl(m_previewed);
    m_player.play();
    own->setText(previewPlaying);
    other->setText(previewIdle);
}

// The previewed sound came to its end: nothing is being previewed any more. An alert that set
// another sound leaves the captions as they are.
void setTing::onMediaChange()
{
    if (m_player.url() == m_previewed) {
        m_ringView->setText(previewIdle);
        m_msgView->setText(previewIdle);
    }
}
