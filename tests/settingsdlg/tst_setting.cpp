/*
 * Drives the settings dialog from outside, the way an operator and the window manager do, and
 * checks what reaches the screen, the sound player, the message boxes and the settings file. Each
 * test builds a Fixture, writes a settings file into its temporary folder, and opens the dialog
 * through SettingsDialogOpener. It then acts with simulated keys, mouse clicks, input-method
 * commits, clipboard pastes or X client messages. The fake player and boxes keep a log of calls
 * and shown texts, and the file is read back byte for byte. Several tests query the X server and
 * window manager through xprop, xwininfo and xdotool, so they need the xcb platform and those
 * tools.
 */
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "settings/GbkCodec.h"
#include "settings/SettingsLoad.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/SettingsDialogOpener.h"
#include "settingsdlg/SettingsDialogRules.h"
#include "settingsdlg/setTing.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtTest>

#include <memory>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Captions of a preview button: the first while its sound is not being previewed, the second while
// it is; tests check both buttons after each step.
const QString idle = QStringLiteral("试听");
const QString playing = QStringLiteral("停止");
// Text of the information box after a successful save; the rejection and failure tests check that
// it never appears.
const QString saved = QStringLiteral("修改配置成功,请重新启动程序");
// Text of the warning shown when the typed system ID is refused; the file is left untouched then.
const QString badId = QStringLiteral("请输入正确的珀薇兰系统ID号");

// The settings file as an operator's machine holds it: GBK text, CRLF line ends, a comment,
// sections before and after, and a key of the same name in another section.
QString standardText(const QString &systemId = QStringLiteral("1234"),
                     const QString &username = QStringLiteral("张三"),
                     const QString &msgRing = QStringLiteral("2"),
                     const QString &callRing = QStringLiteral("1"),
                     const QString &awayMinutes = QStringLiteral("10"))
{
    // The placeholders follow the argument order, not the line order: systemId fills %1, username
    // %2, msgRing %3, callRing %4 and awayMinutes %5, so msgRing, written first, is the third
    // argument. The [Other] systemID=7 line must survive every save and must never be read as the
    // dialog's ID.
    return QStringLiteral("; 珀薇兰客服设置\r\n"
                          "[Other]\r\n"
                          "systemID=7\r\n"
                          "\r\n"
                          "[Quorvane]\r\n"
                          "msgRing=%3\r\n"
                          "msgTime=5\r\n"
                          "callRing=%4\r\n"
                          "systemID=%1\r\n"
                          "username=%2\r\n"
                          "intCheckCount=3\r\n"
                          "msgCound=3\r\n"
                          "ringCount=2\r\n"
                          "awayMinutes=%5\r\n"
                          "\r\n"
                          "[Tail]\r\n"
                          "note=保留这一行\r\n")
        .arg(systemId, username, msgRing, callRing, awayMinutes);
}

QByteArray standardFile(const QString &systemId = QStringLiteral("1234"),
                        const QString &username = QStringLiteral("张三"),
                        const QString &msgRing = QStringLiteral("2"),
                        const QString &callRing = QStringLiteral("1"),
                        const QString &awayMinutes = QStringLiteral("10"))
{
    // Saved files are compared against this, so a save that changes anything beyond the given
    // values, the CRLF line ends or the GBK encoding fails the comparison.
    return GbkCodec::encode(standardText(systemId, username, msgRing, callRing, awayMinutes));
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields a marker that no settings file equals, so a comparison
    // fails showing a readable value instead of empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QIcon redIcon()
{
    // A solid colour that no theme icon has, so the layout test can check one pixel to see that
    // the dialog took its owner's icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(200, 10, 20));
    return QIcon(pixmap);
}

// The way Chinese text reaches a text box: committed by the input method.
void commitText(QWidget *widget, const QString &text)
{
    // Key clicks cannot type Chinese characters, so the text arrives as one finished input-method
    // commit; the line edit still applies its length limit to it, as inputLimits shows.
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

void clearBox(QLineEdit *box)
{
    // Select all, then delete, so the box empties through the same key handling as typing.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
}

// What the window manager sends when the close box is pressed.
void pressCloseBox(QWidget *window)
{
    // Sends the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW to the dialog's X window, so
    // the close tested is the one Qt receives from a real close box rather than a call to close().
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const auto atom = [connection](const char *name) {
        // Interns the atom by name and waits for the reply; without a reply the atom is
        // XCB_ATOM_NONE, and the reply is freed either way.
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, false, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    };
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With no event mask the client message goes to the client that created the window; the flush
    // sends it at once instead of leaving it in xcb's output buffer.
    xcb_send_event(connection, false, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

QString xprop(const QStringList &arguments)
{
    // When xprop is missing the result is a marker text, so any test looking for a property fails
    // with that message rather than on an empty string. The query runs synchronously and only its
    // standard output is read.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    if (program.isEmpty())
        return QStringLiteral("<xprop (x11-utils) is missing>");
    QProcess query;
    query.start(program, arguments);
    query.waitForFinished();
    return QString::fromLocal8Bit(query.readAllStandardOutput());
}

// A window's frame as the window manager drew it: the client area where the X server has it,
// grown by the extents the window manager announces. Empty until both are known.
QRect frameOnScreen(const QWidget *window)
{
    // xprop prints the extents after an '=' as left, right, top, bottom; section takes what
    // follows the sign and the split must give four numbers. A window not yet framed gives an
    // invalid rectangle.
    const QString id = QString::number(window->winId());
    const QStringList extents =
        xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")})
            .section(QLatin1Char('='), 1)
            .split(QLatin1Char(','));
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
    if (extents.size() != 4 || program.isEmpty())
        return {};
    QProcess query;
    query.start(program, {QStringLiteral("-id"), id});
    query.waitForFinished();
    const QString info = QString::fromLocal8Bit(query.readAllStandardOutput());
    // Finds the label in xwininfo's output and reads the rest of that line as a number, or -1 when
    // the label is absent; for "Width:" the first match is used.
    const auto field = [&info](const QString &name) {
        const qsizetype at = info.indexOf(name);
        return at < 0
                   ? -1
                   : info.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    const QRect client(field(QStringLiteral("Absolute upper-left X:")),
                       field(QStringLiteral("Absolute upper-left Y:")),
                       field(QStringLiteral("Width:")), field(QStringLiteral("Height:")));
    // Grows the client area by the extents: left at(0) and top at(2) move the top-left corner out,
    // right at(1) and bottom at(3) the bottom-right. Example: client 300,180 596x436 with extents
    // 2, 2, 30, 2 gives 298,150 600x468.
    return client.adjusted(-extents.at(0).trimmed().toInt(), -extents.at(2).trimmed().toInt(),
                           extents.at(1).trimmed().toInt(), extents.at(3).trimmed().toInt());
}

QString rectText(const QRect &r)
{
    // Formats a rectangle as "x,y wxh" for failure messages.
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The window the window manager reports as active.
WId activeWindowOnScreen()
{
    // xprop prints the active window after a '#' as a hexadecimal id; with no '#' (property unset)
    // or an id that does not parse, 0 is returned.
    const QString answer = xprop({QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    const qsizetype hash = answer.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return 0;
    bool ok = false;
    const WId id = answer.mid(hash + 1).trimmed().toULongLong(&ok, 16);
    return ok ? id : 0;
}

// The program as the console runs it: one store, one record, one player, the console window
// as owner, and the opener of its settings entry.
struct Fixture
{
    // folder is initialised from dir, which works only because dir is declared before folder
    // below; members are built in declaration order. The owner gets the red icon and a fixed place
    // for the icon and centring checks, and makeOpener runs last, after everything it is handed
    // exists.
    Fixture() : folder(dir.path())
    {
        owner.setWindowIcon(redIcon());
        owner.setGeometry(300, 150, 596, 436);
        // Stale values, as a run that has gone on for a while holds them.
        settings.systemID = 9999;
        settings.username = QStringLiteral("stale");
        settings.msgRing = QStringLiteral("0");
        settings.callRing = QStringLiteral("0");
        settings.lastStatus = 2;
        settings.lastMessage = QStringLiteral("访客消息");
        makeOpener();
    }

    void makeOpener()
    {
        // Replaces any earlier opener; failedWrite changes folder after construction and calls
        // this again, so that the opener is built with the new folder.
        opener =
            std::make_unique<SettingsDialogOpener>(ini, settings, folder, player, boxes, &owner);
    }

    QString path() const { return modQuorvane::settingsPath(folder); }
    bool writeSettings(const QByteArray &bytes) const { return writeBytes(path(), bytes); }

    setTing *open()
    {
        // Waits for the dialog to become the active window but only warns when it does not, so
        // later focus or activation checks report the actual failure.
        setTing *dialog = opener->open();
        if (dialog && !QTest::qWaitForWindowActive(dialog))
            qWarning("the settings dialog did not become active");
        return dialog;
    }

    template <typename T> T *control(const char *name) const
    {
        // Looks a child up by object name in the opener's current dialog; null when no dialog is
        // open or no child has that name.
        return opener->dialog() ? opener->dialog()->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    QLineEdit *sID() const { return control<QLineEdit>("sID"); }
    QLineEdit *sUsername() const { return control<QLineEdit>("sUsername"); }
    QComboBox *sRing() const { return control<QComboBox>("sRing"); }
    QComboBox *sMsg() const { return control<QComboBox>("sMsg"); }
    QPushButton *ringView() const { return control<QPushButton>("ringView"); }
    QPushButton *msgView() const { return control<QPushButton>("msgView"); }
    QPushButton *cmdUpdate() const { return control<QPushButton>("cmdUpdate"); }
    QPushButton *cmdCancel() const { return control<QPushButton>("cmdCancel"); }

    // Texts of all entries in index order, so a whole list compares at once.
    QStringList entries(const QComboBox *list) const
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts.append(list->itemText(i));
        return texts;
    }

    // Texts of every box shown so far, in the order boxes.shown holds them; last() is the most
    // recent.
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto &shown : boxes.shown)
            texts.append(shown.text);
        return texts;
    }

    // Temporary folder holding the settings file; it is removed with everything in it when the
    // fixture goes, since dir is destroyed last.
    QTemporaryDir dir;
    QString folder;
    cIniFile ini;
    AppSettings settings;
    FakeMediaPlayer player;
    FakeMessageBoxes boxes;
    QWidget owner;
    // Members are destroyed in reverse order, so the opener, declared last, goes first, before the
    // owner, boxes, player, record and store it was handed.
    std::unique_ptr<SettingsDialogOpener> opener;
};

// Counts live setTing widgets in the whole application; a closed dialog counts until it has
// actually been deleted.
int settingDialogsAlive()
{
    int count = 0;
    for (QWidget *widget : QApplication::allWidgets())
        count += qobject_cast<setTing *>(widget) != nullptr;
    return count;
}

} // namespace

// Each private slot is a test; a slot ending in _data supplies the rows for the test of the same
// name, and cleanup runs after every test.
class TestSetTing : public QObject
{
    Q_OBJECT

private slots:
    // QTRY_COMPARE keeps processing events until deferred deletions have run, so a dialog left by
    // one test is never counted or found by the next.
    void cleanup() { QTRY_COMPARE(settingDialogsAlive(), 0); }

    void layout();
    void windowAsTheWindowManagerSeesIt();
    void tabOrderAndFocus();
    void bannerIsDrawn();
    void loadFillsFromTheFile();
    void loadOddListValues_data();
    void loadOddListValues();
    void unusableKeysAreToldOnceOnScreen();
    void inputLimits();
    void pastedUsernameStaysOnOneLine_data();
    void pastedUsernameStaysOnOneLine();
    void systemIdCheck_data();
    void systemIdCheck();
    void awayMinutesField_data();
    void awayMinutesField();
    void saveWritesFourKeysAndKeepsTheRest();
    void saveWritesMissingKeysInOrder();
    void firstStart_data();
    void firstStart();
    void saveTriggers_data();
    void saveTriggers();
    void failedWrite_data();
    void failedWrite();
    void ringViewTwice();
    void previewEndsByItself();
    void msgChoiceWhileRingPreviewPlays();
    void otherPreviewTakesOver();
    void previewWithoutEntryDoesNothing();
    void chosenWithTheMouse();
    void closeDuringPreviewLeavesSound_data();
    void closeDuringPreviewLeavesSound();
    void loadingAfterASave();
    void oneDialogAtATime();
    void opensOverAHiddenConsole_data();
    void opensOverAHiddenConsole();
};

void TestSetTing::layout()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);

    QCOMPARE(d->windowTitle(), QStringLiteral("设置 - Quorvane 珀薇兰 v1.01"));
    QCOMPARE(d->size(), QSize(458, 361));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(d->minimumSize(), d->maximumSize());
    QVERIFY(!d->isModal());
    QCOMPARE(d->parentWidget(), &f.owner);
    // The pixel at the middle of a 16-pixel rendering has redIcon's fill, so the dialog shows its
    // owner's icon.
    QCOMPARE(d->windowIcon().pixmap(16).toImage().pixelColor(8, 8), QColor(200, 10, 20));

    struct Expected
    {
        const char *name;
        QRect geometry;
    };
    // Geometries are relative to each control's parent: the fields sit in Picture1, so sID at
    // 78,10 is inside the panel, not the dialog.
    const Expected places[] = {
        {"Image1", QRect(4, 4, 450, 35)},          {"Picture1", QRect(4, 40, 450, 255)},
        {"sID", QRect(78, 10, 123, 26)},           {"sUsername", QRect(78, 44, 123, 26)},
        {"sRing", QRect(78, 78, 281, 20)},         {"ringView", QRect(360, 76, 47, 21)},
        {"sMsg", QRect(78, 110, 281, 20)},         {"msgView", QRect(360, 108, 47, 21)},
        {"sAwayMinutes", QRect(78, 140, 123, 26)}, {"cmdUpdate", QRect(106, 312, 101, 27)},
        {"cmdCancel", QRect(254, 312, 101, 27)},
    };
    for (const Expected &place : places) {
        const QWidget *control = d->findChild<QWidget *>(QLatin1String(place.name));
        QVERIFY2(control, place.name);
        QCOMPARE(control->geometry(), place.geometry);
    }
    auto *picture1 = d->findChild<QWidget *>(QStringLiteral("Picture1"));
    // Every input control is a child of Picture1, which is why their table places are panel
    // coordinates.
    for (const char *name :
         {"sID", "sUsername", "sRing", "ringView", "sMsg", "msgView", "sAwayMinutes"})
        QCOMPARE(d->findChild<QWidget *>(QLatin1String(name))->parentWidget(), picture1);
    // The panel fills its background with the palette's Base role, the colour of text-entry
    // fields.
    QCOMPARE(picture1->backgroundRole(), QPalette::Base);
    QVERIFY(picture1->autoFillBackground());

    struct Label
    {
        int index;
        QPoint topLeft;
        QString text;
    };
    const Label labels[] = {
        {0, QPoint(16, 16), QStringLiteral("系统ID:")},
        {1, QPoint(16, 52), QStringLiteral("用户名:")},
        {2, QPoint(208, 16), QStringLiteral("在这里输入您的珀薇兰的ID号,数字")},
        {3, QPoint(16, 84), QStringLiteral("呼叫铃声:")},
        {4, QPoint(16, 114), QStringLiteral("消息铃声:")},
        {5, QPoint(208, 50), QString()},
        {6, QPoint(16, 146), QStringLiteral("自动下线:")},
        {7, QPoint(208, 146), QStringLiteral("分钟无人操作后自动下线,0 = 从不")},
    };
    for (const Label &expected : labels) {
        const auto *label =
            picture1->findChild<QLabel *>(QStringLiteral("Label1(%1)").arg(expected.index));
        QVERIFY(label);
        QCOMPARE(label->geometry().topLeft(), expected.topLeft);
        // A null expected text skips the text check; index 5 is the user-name hint, checked for
        // its content after the loop.
        if (!expected.text.isNull())
            QCOMPARE(label->text(), expected.text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(!label->autoFillBackground());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        // Sized to its text and wholly inside the panel: nothing is cut off.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        QVERIFY(label->height() >= label->fontMetrics().height());
        QVERIFY2(picture1->rect().contains(label->geometry()), qPrintable(label->text()));
    }
    // The hint tells what the user name is.
    QVERIFY(picture1->findChild<QLabel *>(QStringLiteral("Label1(5)"))
                ->text()
                .contains(QStringLiteral("用户名")));
    // The labels beside the boxes do not run into the boxes.
    for (int index : {0, 1, 3, 4, 6}) {
        const auto *label = picture1->findChild<QLabel *>(QStringLiteral("Label1(%1)").arg(index));
        // 78, sID's left edge, is where every box in the table starts, so each label beginning at
        // x 16 must end before it.
        QVERIFY(label->geometry().right() < f.sID()->x());
    }

    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);
    QCOMPARE(f.cmdUpdate()->text(), QStringLiteral("保存设置(&S)"));
    QCOMPARE(f.cmdCancel()->text(), QStringLiteral("取消设置(&C)"));
    QVERIFY(f.cmdUpdate()->isDefault());
    QVERIFY(!f.cmdCancel()->isDefault());
    QVERIFY(!f.sRing()->isEditable());
    QVERIFY(!f.sMsg()->isEditable());
    // The buttons show their whole captions.
    for (const QPushButton *button : {f.cmdUpdate(), f.cmdCancel(), f.ringView(), f.msgView()}) {
        // The '&' marks an access key and is not drawn, so it is removed before measuring; 8
        // pixels leave room for the button frame.
        const QString caption = QString(button->text()).remove(QLatin1Char('&'));
        QVERIFY2(button->fontMetrics().horizontalAdvance(caption) + 8 <= button->width(),
                 qPrintable(caption));
    }
    // The lowest button lies wholly inside the dialog: 312 + 27 = 339, within the height of 361.
    QVERIFY(QRect(QPoint(0, 0), d->size()).contains(f.cmdCancel()->geometry()));
    d->close();
}

void TestSetTing::windowAsTheWindowManagerSeesIt()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    // The rest reads properties set by the X window manager, so only the xcb platform can pass.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString id = QString::number(d->winId());
    // Waits until the window manager has published the allowed actions, then reads them once more
    // for the checks.
    QTRY_VERIFY(xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")})
                    .contains(QStringLiteral("_NET_WM_ACTION_CLOSE")));
    const QString actions =
        xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
    QVERIFY2(!actions.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")), qPrintable(actions));
    QVERIFY2(!actions.contains(QStringLiteral("_NET_WM_ACTION_RESIZE")), qPrintable(actions));
    // The test desktop's window manager keeps its minimize action whatever a window asks, so
    // what the dialog asks for is read back instead: no minimize or maximize, as button or
    // as function.
    const QStringList motif = xprop({QStringLiteral("-id"), id, QStringLiteral("_MOTIF_WM_HINTS")})
                                  .section(QLatin1Char('='), 1)
                                  .split(QLatin1Char(','));
    QCOMPARE(motif.size(), 5);
    bool ok = false;
    // _MOTIF_WM_HINTS holds five words, flags, functions, decorations, input mode and status;
    // xprop prints them in hexadecimal after the '=', so functions is at(1) and decorations at(2).
    const uint functions = motif.at(1).trimmed().toUInt(&ok, 16);
    QVERIFY(ok);
    const uint decorations = motif.at(2).trimmed().toUInt(&ok, 16);
    QVERIFY(ok);
    // Minimize and maximize are 0x08 and 0x10 in the functions word; in the decorations word the
    // same two buttons sit two bits higher, so the mask 0x18 shifts to 0x60.
    const uint minimizeAndMaximize = 0x08 | 0x10;
    QCOMPARE(functions & minimizeAndMaximize, 0u);
    QCOMPARE(decorations & (minimizeAndMaximize << 2), 0u);
    QVERIFY(functions & 0x20);   // close
    QVERIFY(decorations & 0x08); // title
    // The window manager also reports the dialog as the active window.
    QCOMPARE(activeWindowOnScreen(), d->winId());
    d->close();
}

void TestSetTing::tabOrderAndFocus()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    QCOMPARE(QApplication::focusWidget(), f.sID());

    // The panel holding the fields is no stop of its own: a reader could not name it.
    auto *msgView = d->findChild<QWidget *>(QStringLiteral("msgView"));
    // Starting from the last stop, nine Tabs must visit each stop once and come back to msgView,
    // so the list below is the whole cycle, with Picture1 absent from it.
    msgView->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), msgView);
    QStringList order;
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order, (QStringList{"sAwayMinutes", "cmdUpdate", "cmdCancel", "sID", "sUsername",
                                 "sRing", "sMsg", "ringView", "msgView"}));
    d->close();
}

void TestSetTing::bannerIsDrawn()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    auto *banner = d->findChild<QWidget *>(QStringLiteral("Image1"));
    QCOMPARE(banner->focusPolicy(), Qt::NoFocus);
    // Grabs the dialog as painted and cuts out the banner's rectangle, so the pixel tests see what
    // was drawn rather than what the widget holds.
    const QImage drawn = d->grab().toImage().copy(banner->geometry());
    QCOMPARE(drawn.size(), QSize(450, 35));

    // Counts the pixels in columns from to to-1, over the full height, that pass the test.
    const auto count = [&drawn](int from, int to, auto test) {
        int n = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = from; x < to; ++x)
                n += test(drawn.pixelColor(x, y));
        return n;
    };
    const auto paleBlue = [](const QColor &c) {
        return c.blue() > 200 && c.blue() > c.red() + 15 && c.red() > 150;
    };
    const auto handset = [](const QColor &c) { return c.blue() > c.red() + 100; };
    const auto letter = [](const QColor &c) {
        return c.red() > 245 && c.green() > 245 && c.blue() > 245;
    };
    // A pale blue strip all along,
    QVERIFY(count(0, 450, paleBlue) > 450 * 35 / 2);
    // a handset at its left end and nowhere else,
    QVERIFY(count(0, 40, handset) > 150);
    QCOMPARE(count(40, 450, handset), 0);
    // and the word in large pale letters at its right end.
    QVERIFY(count(270, 450, letter) > 400);
    QCOMPARE(count(0, 200, letter), 0);
    d->close();
}

void TestSetTing::loadFillsFromTheFile()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    // The player is left as if a call alert had been sounding, with a URL and a tag, and its log
    // is emptied, so the log shows only what opening does.
    f.player.setUrl(QStringLiteral("mp3/1.mp3"));
    f.player.setTag(QStringLiteral("call"));
    f.player.log.clear();
    QPointer<setTing> d = f.open();
    QVERIFY(d);

    QCOMPARE(f.sID()->text(), QStringLiteral("1234"));
    QCOMPARE(f.sUsername()->text(), QStringLiteral("张三"));
    // msgCound=3 gives three ring/N.wav entries and ringCount=2 two mp3/N.mp3 entries; msgRing=2
    // selects the third and callRing=1 the second, as zero-based indexes.
    QCOMPARE(f.entries(f.sMsg()), (QStringList{"ring/1.wav", "ring/2.wav", "ring/3.wav"}));
    QCOMPARE(f.entries(f.sRing()), (QStringList{"mp3/1.mp3", "mp3/2.mp3"}));
    QCOMPARE(f.sMsg()->currentIndex(), 2);
    QCOMPARE(f.sRing()->currentIndex(), 1);
    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);
    // Selecting the stored entries stops the alert that was sounding; the tag is the poll's.
    QCOMPARE(f.player.log, (QStringList{"stop", "stop"}));
    QVERIFY(!f.player.playing);
    QCOMPARE(f.player.tag(), QStringLiteral("call"));

    // The record is read again; the page state is left alone.
    QCOMPARE(f.ini.iniFile(), f.folder + QStringLiteral("/quorvane.ini"));
    // The stale ID, name and rings set by the fixture are replaced from the file; lastStatus and
    // lastMessage, which the file does not hold, keep their values.
    QCOMPARE(f.settings.systemID, qint16(1234));
    QCOMPARE(f.settings.username, QStringLiteral("张三"));
    QCOMPARE(f.settings.msgRing, QStringLiteral("2"));
    QCOMPARE(f.settings.callRing, QStringLiteral("1"));
    QCOMPARE(f.settings.msgTime, qint16(5));
    QCOMPARE(f.settings.intCheckCount, qint16(3));
    QCOMPARE(f.settings.lastStatus, qint16(2));
    QCOMPARE(f.settings.lastMessage, QStringLiteral("访客消息"));
    QVERIFY(f.boxes.shown.isEmpty());
    // Opening writes nothing.
    QCOMPARE(readBytes(f.path()), standardFile());
    d->close();
}

void TestSetTing::loadOddListValues_data()
{
    // Each row gives the four list keys as text and the counts and selections the lists must show.
    // A count that is not a whole number within 16 bits, or is negative, gives an empty list; an
    // index outside 0..count-1 selects nothing (-1). Blanks around a number are ignored, so " 2 "
    // makes two entries and " 1" selects the second.
    QTest::addColumn<QString>("msgCound");
    QTest::addColumn<QString>("ringCount");
    QTest::addColumn<QString>("msgRing");
    QTest::addColumn<QString>("callRing");
    QTest::addColumn<int>("msgEntries");
    QTest::addColumn<int>("ringEntries");
    QTest::addColumn<int>("msgIndex");
    QTest::addColumn<int>("ringIndex");

    QTest::newRow("three and none") << "3"
                                    << "0"
                                    << "0"
                                    << "0" << 3 << 0 << 0 << -1;
    QTest::newRow("no entry chosen") << "3"
                                     << "3"
                                     << "-1"
                                     << "-1" << 3 << 3 << -1 << -1;
    QTest::newRow("blanks around") << " 2 "
                                   << "\t4"
                                   << " 1"
                                   << "3 " << 2 << 4 << 1 << 3;
    QTest::newRow("one past the end") << "3"
                                      << "3"
                                      << "3"
                                      << "3" << 3 << 3 << -1 << -1;
    QTest::newRow("below none") << "3"
                                << "3"
                                << "-2"
                                << "-5" << 3 << 3 << -1 << -1;
    QTest::newRow("empty indexes") << "3"
                                   << "3"
                                   << ""
                                   << "" << 3 << 3 << -1 << -1;
    QTest::newRow("letters") << "three"
                             << "drei"
                             << "x"
                             << "y" << 0 << 0 << -1 << -1;
    QTest::newRow("empty counts") << ""
                                  << ""
                                  << "0"
                                  << "0" << 0 << 0 << -1 << -1;
    QTest::newRow("negative counts") << "-3"
                                     << "-1"
                                     << "0"
                                     << "0" << 0 << 0 << -1 << -1;
    QTest::newRow("beyond 16 bits") << "99999"
                                    << "3"
                                    << "0"
                                    << "70000" << 0 << 3 << -1 << -1;
    QTest::newRow("fractions") << "2.0"
                               << "2"
                               << "1"
                               << "1.0" << 0 << 2 << -1 << -1;
}

void TestSetTing::loadOddListValues()
{
    QFETCH(QString, msgCound);
    QFETCH(QString, ringCount);
    QFETCH(QString, msgRing);
    QFETCH(QString, callRing);
    QFETCH(int, msgEntries);
    QFETCH(int, ringEntries);
    QFETCH(int, msgIndex);
    QFETCH(int, ringIndex);

    Fixture f;
    const QString text = QStringLiteral("[Quorvane]\r\nmsgRing=%1\r\nmsgTime=5\r\ncallRing=%2\r\n"
                                        "systemID=1234\r\nusername=op\r\nintCheckCount=3\r\n"
                                        "msgCound=%3\r\nringCount=%4\r\n")
                             .arg(msgRing, callRing, msgCound, ringCount);
    // The text is plain ASCII, whose GBK bytes are the same as its Latin-1 bytes.
    QVERIFY(f.writeSettings(text.toLatin1()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    QCOMPARE(f.sMsg()->count(), msgEntries);
    QCOMPARE(f.sRing()->count(), ringEntries);
    QCOMPARE(f.sMsg()->currentIndex(), msgIndex);
    QCOMPARE(f.sRing()->currentIndex(), ringIndex);
    // The last entry's name carries the count, so four call entries end with mp3/4.mp3.
    if (msgEntries > 0)
        QCOMPARE(f.sMsg()->itemText(msgEntries - 1), QStringLiteral("ring/%1.wav").arg(msgEntries));
    if (ringEntries > 0)
        QCOMPARE(f.sRing()->itemText(ringEntries - 1),
                 QStringLiteral("mp3/%1.mp3").arg(ringEntries));
    // The record keeps the texts as read; lists without a choice are no error.
    QCOMPARE(f.settings.msgRing, msgRing.trimmed());
    QCOMPARE(f.settings.callRing, callRing.trimmed());
    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);
    QCOMPARE(f.player.log, (QStringList{"stop", "stop"}));
    // Lets queued events run, so a warning posted after opening would arrive before the check that
    // none came.
    QTest::qWait(0);
    QVERIFY(f.boxes.shown.isEmpty());
    d->close();
}

void TestSetTing::unusableKeysAreToldOnceOnScreen()
{
    Fixture f;
    // msgTime is empty and systemID is not a number; the other keys are usable.
    QVERIFY(f.writeSettings("[Quorvane]\r\nmsgRing=0\r\nmsgTime=\r\ncallRing=0\r\n"
                            "systemID=12ab\r\nusername=op\r\nintCheckCount=3\r\n"
                            "msgCound=1\r\nringCount=1\r\n"));
    bool dialogOnScreen = false;
    // Records whether the dialog was already visible at the moment the warning was shown.
    f.boxes.onShow = [&](const FakeMessageBoxes::Shown &) {
        dialogOnScreen = f.opener->dialog() && f.opener->dialog()->isVisible();
    };
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    // QTRY because the warning comes after opening rather than inside open().
    QTRY_COMPARE(f.boxes.shown.size(), 1);
    QVERIFY(dialogOnScreen);
    QCOMPARE(f.boxes.shown.first().text,
             modQuorvane::settingsWarning(f.path(),
                                          {QStringLiteral("msgTime"), QStringLiteral("systemID")}));
    QCOMPARE(f.boxes.shown.first().icon, IMessageBoxes::Icon::Warning);
    // An ID the file does not hold as a number is no 0 to be saved by mistake.
    QCOMPARE(f.sID()->text(), QString());
    QCOMPARE(f.sUsername()->text(), QStringLiteral("op"));

    // Brought to the front again, it tells nothing again.
    QCOMPARE(f.opener->open(), d.data());
    QTest::qWait(0);
    QCOMPARE(f.boxes.shown.size(), 1);

    // Typing a good ID and saving mends the key.
    QTest::keyClicks(f.sID(), QStringLiteral("1234"));
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);
    QCOMPARE(f.boxTexts().last(), saved);
    d->close();
    QTRY_VERIFY(!d);
    d = f.open();
    QTest::qWait(0);
    // Three boxes in all: the first warning, the saved notice, and a new warning naming only
    // msgTime, since systemID now holds 1234.
    QCOMPARE(f.boxes.shown.size(), 3);
    QCOMPARE(f.boxes.shown.last().text,
             modQuorvane::settingsWarning(f.path(), {QStringLiteral("msgTime")}));
    QCOMPARE(f.sID()->text(), QStringLiteral("1234"));
    d->close();
}

void TestSetTing::inputLimits()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    clearBox(f.sID());
    // Twelve digits typed, ten kept: the box holds at most ten characters.
    QTest::keyClicks(f.sID(), QStringLiteral("123456789012"));
    QCOMPARE(f.sID()->text(), QStringLiteral("1234567890"));
    clearBox(f.sUsername());
    // Twenty-one characters committed at once are cut to the first twenty, and a further key press
    // adds nothing.
    commitText(f.sUsername(), QStringLiteral("珀薇兰客服一号珀薇兰客服二号珀薇兰客服三号"));
    QCOMPARE(f.sUsername()->text(), QStringLiteral("珀薇兰客服一号珀薇兰客服二号珀薇兰客服三"));
    QTest::keyClicks(f.sUsername(), QStringLiteral("x"));
    QCOMPARE(f.sUsername()->text().size(), 20);
    d->close();
}

void TestSetTing::pastedUsernameStaysOnOneLine_data()
{
    // Line ends, tabs and other control characters are dropped from a pasted name; spaces, inside
    // or at either end, are kept.
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::newRow("Windows line end") << QStringLiteral("李四\r\n") << QStringLiteral("李四");
    QTest::newRow("Unix line end") << QStringLiteral("李四\n") << QStringLiteral("李四");
    QTest::newRow("two lines") << QStringLiteral("li\nsi") << QStringLiteral("lisi");
    QTest::newRow("tab and bell") << QStringLiteral("li\tsi\a") << QStringLiteral("lisi");
    QTest::newRow("blanks stay") << QStringLiteral(" li si ") << QStringLiteral(" li si ");
}

void TestSetTing::pastedUsernameStaysOnOneLine()
{
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    clearBox(f.sUsername());
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(f.sUsername(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.sUsername()->text(), kept);
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);
    QCOMPARE(f.boxTexts(), QStringList{saved});
    // The saved file differs from the standard one only in the user name.
    QCOMPARE(readBytes(f.path()), standardFile(QStringLiteral("1234"), kept));
    d->close();
}

void TestSetTing::systemIdCheck_data()
{
    // Accepted IDs are plain decimal digits with a value from 1000 to 32767; the box keeps up to
    // ten typed characters. Eleven characters leave 0000001000, which is 1000 and accepted.
    // 4294968296 is 2^32 + 1000 and must be refused rather than taken as 1000 after wrapping at 32
    // bits.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("inBox");

    QTest::newRow("999") << "999" << false << "999";
    QTest::newRow("1000") << "1000" << true << "1000";
    QTest::newRow("32767") << "32767" << true << "32767";
    QTest::newRow("32768") << "32768" << false << "32768";
    QTest::newRow("letters") << "abcd" << false << "abcd";
    QTest::newRow("digits and a letter") << "12a4" << false << "12a4";
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("leading zeros kept") << "01234" << true << "01234";
    QTest::newRow("cut at ten characters") << "00000010009" << true << "0000001000";
    QTest::newRow("beyond 16 bits in ten digits") << "4294968296" << false << "4294968296";
    QTest::newRow("sign") << "+1234" << false << "+1234";
    QTest::newRow("blank") << "1234 " << false << "1234 ";
}

void TestSetTing::systemIdCheck()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, inBox);

    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    clearBox(f.sID());
    QTest::keyClicks(f.sID(), typed);
    QCOMPARE(f.sID()->text(), inBox);
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);

    // Exactly one box either way, with only an Ok button.
    QCOMPARE(f.boxes.shown.size(), 1);
    QCOMPARE(f.boxes.shown.first().text, accepted ? saved : badId);
    QCOMPARE(f.boxes.shown.first().icon,
             accepted ? IMessageBoxes::Icon::Information : IMessageBoxes::Icon::Warning);
    QCOMPARE(f.boxes.shown.first().buttons, IMessageBoxes::Buttons::Ok);
    // Written exactly as typed, or not at all.
    QCOMPARE(readBytes(f.path()), accepted ? standardFile(inBox) : standardFile());
    // Either way the dialog stays as it was, and the record waits for the next load.
    QVERIFY(d && d->isVisible());
    QCOMPARE(f.sID()->text(), inBox);
    QCOMPARE(f.settings.systemID, qint16(1234));

    if (accepted) {
        // The next start reads the same number.
        AppSettings next;
        cIniFile ini;
        // A fresh store and record read the saved file without warnings and get the typed value,
        // so "01234" loads as 1234.
        QVERIFY(modQuorvane::loadSettings(ini, next, f.folder).isEmpty());
        QCOMPARE(int(next.systemID), inBox.toInt());
    }
    d->close();
}

// The minutes field: named for a reader, filled from the file (the default where the key is
// missing, nothing where it cannot be used), checked and saved with the other keys.
void TestSetTing::awayMinutesField_data()
{
    // Columns: the file, what the box shows after opening, what to type, whether the save
    // succeeds, and the number the file must then hold. Accepted values are ASCII digits from 0 to
    // 1440; leading zeros are dropped on saving, so 007 is stored as 7. A missing key shows the
    // default 10.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");

    const QByteArray base = "[Quorvane]\r\nmsgRing=0\r\nmsgTime=5\r\ncallRing=0\r\n"
                            "systemID=1234\r\nusername=op\r\nintCheckCount=3\r\n"
                            "msgCound=1\r\nringCount=1\r\n";
    QTest::newRow("missing: the default") << base << "10" << QString() << true << "10";
    QTest::newRow("0 is never") << base + "awayMinutes=0\r\n"
                                << "0" << QString() << true << "0";
    QTest::newRow("typed 0") << base + "awayMinutes=5\r\n"
                             << "5"
                             << "0" << true << "0";
    QTest::newRow("typed a day") << base << "10"
                                 << "1440" << true << "1440";
    QTest::newRow("leading zeros") << base << "10"
                                   << "007" << true << "7";
    QTest::newRow("past a day") << base << "10"
                                << "1441" << false << QString();
    QTest::newRow("empty") << base << "10"
                           << "" << false << QString();
    QTest::newRow("letters") << base << "10"
                             << "ten" << false << QString();
    QTest::newRow("sign") << base << "10"
                          << "-5" << false << QString();
    QTest::newRow("full-width digits") << base << "10"
                                       << "１０" << false << QString();
    // A value the file cannot use shows an empty box, and typing 15 replaces it.
    QTest::newRow("unusable in the file") << base + "awayMinutes=abc\r\n"
                                          << ""
                                          << "15" << true << "15";
}

void TestSetTing::awayMinutesField()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);

    Fixture f;
    QVERIFY(f.writeSettings(file));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    auto *minutes = d->findChild<QLineEdit *>(QStringLiteral("sAwayMinutes"));
    QVERIFY(minutes);
    QCOMPARE(minutes->text(), shown);
    // A reader hears the label and what the number means.
    const auto *label = d->findChild<QLabel *>(QStringLiteral("Label1(6)"));
    // The label is the field's buddy, which is where the field's accessible name comes from.
    QCOMPARE(label->buddy(), minutes);
    QVERIFY(minutes->accessibleDescription().contains(QStringLiteral("0 = 从不")));
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(minutes);
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Name), QStringLiteral("自动下线:"));
    // Drops boxes shown while loading, such as a warning for an unusable key, so the comparison
    // below sees only the save's box.
    f.boxes.shown.clear();

    // A null typed value leaves the box as loaded; an empty string still clears it.
    if (!typed.isNull()) {
        clearBox(minutes);
        commitText(minutes, typed);
    }
    const QByteArray before = readBytes(f.path());
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);
    QCOMPARE(f.boxTexts(),
             QStringList{accepted ? saved : SettingsDialogRules::badAwayMinutesText()});
    if (!accepted) {
        // A refused value leaves the file byte for byte as it was.
        QCOMPARE(readBytes(f.path()), before);
    } else {
        AppSettings next;
        cIniFile ini;
        QVERIFY(modQuorvane::loadSettings(ini, next, f.folder).isEmpty());
        QCOMPARE(QString::number(next.awayMinutes), stored);
        // The raw line is checked too, CRLF-ended and without leading zeros.
        QVERIFY(readBytes(f.path()).contains("awayMinutes=" + stored.toLatin1() + "\r\n"));
    }
    d->close();
}

// The first start's dialog says why it came; a save closes it without asking for a restart, a
// failed save keeps it open, and Esc closes it with the file as it was.
void TestSetTing::firstStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("saved") << "save";
    QTest::newRow("save refused: bad ID") << "bad id";
    QTest::newRow("Esc") << "escape";
}

void TestSetTing::firstStart()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    // Built directly, without owner or icon, the way the first start makes it; setFirstStart, load
    // and show run in that order.
    QPointer<setTing> d = new setTing(f.ini, f.settings, f.folder, f.player, f.boxes, QIcon());
    d->setFirstStart();
    d->load();
    d->show();
    QVERIFY(QTest::qWaitForWindowActive(d));
    auto *note = d->findChild<QLabel *>(QStringLiteral("firstStartNote"));
    QVERIFY(note && note->isVisible());
    QCOMPARE(note->text(), setTing::firstStartText());
    QCOMPARE(d->accessibleDescription(), setTing::firstStartText());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("sID"));
    // Counts finished signals, telling whether the dialog ended.
    QSignalSpy finished(d.data(), &QDialog::finished);

    auto *id = d->findChild<QLineEdit *>(QStringLiteral("sID"));
    auto *name = d->findChild<QLineEdit *>(QStringLiteral("sUsername"));
    clearBox(id);
    QTest::keyClicks(id, how == QLatin1String("bad id") ? QStringLiteral("12a")
                                                        : QStringLiteral("2345"));
    clearBox(name);
    QTest::keyClicks(name, QStringLiteral("kefu"));
    // Return in the name box reaches the default save button; Esc rejects the dialog.
    if (how == QLatin1String("escape"))
        QTest::keyClick(name, Qt::Key_Escape);
    else
        QTest::keyClick(name, Qt::Key_Return);

    if (how == QLatin1String("save")) {
        // A first-start save closes the dialog and shows no box; the file holds the new ID and
        // name with the loaded rings kept.
        QTRY_VERIFY(!d);
        QCOMPARE(finished.size(), 1);
        QVERIFY(f.boxes.shown.isEmpty());
        QCOMPARE(readBytes(f.path()), standardFile(QStringLiteral("2345"), QStringLiteral("kefu"),
                                                   QStringLiteral("2"), QStringLiteral("1")));
    } else if (how == QLatin1String("bad id")) {
        // The refused ID shows one box and keeps the dialog open, unfinished, with the file as it
        // was.
        QCOMPARE(f.boxTexts().size(), 1);
        QVERIFY(d && d->isVisible());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(readBytes(f.path()), standardFile());
        d->close();
    } else {
        QTRY_VERIFY(!d);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(readBytes(f.path()), standardFile());
    }
}

void TestSetTing::saveWritesFourKeysAndKeepsTheRest()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);

    clearBox(f.sID());
    QTest::keyClicks(f.sID(), QStringLiteral("2345"));
    clearBox(f.sUsername());
    commitText(f.sUsername(), QStringLiteral("李四"));
    // Typed after the committed name, giving the name "李四 op".
    QTest::keyClicks(f.sUsername(), QStringLiteral(" op"));
    // Up moves the message list from 2 to 1 and the call list from 1 to 0.
    QTest::keyClick(f.sMsg(), Qt::Key_Up);
    QTest::keyClick(f.sRing(), Qt::Key_Up);
    QCOMPARE(f.sMsg()->currentIndex(), 1);
    QCOMPARE(f.sRing()->currentIndex(), 0);
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);

    QCOMPARE(f.boxTexts(), QStringList{saved});
    QCOMPARE(f.boxes.shown.first().icon, IMessageBoxes::Icon::Information);
    const QByteArray expected = standardFile(QStringLiteral("2345"), QStringLiteral("李四 op"),
                                             QStringLiteral("1"), QStringLiteral("0"));
    QCOMPARE(readBytes(f.path()), expected);
    // Nothing beside the file is left behind.
    QCOMPARE(QDir(f.folder).entryList(QDir::Files | QDir::Hidden), QStringList{"quorvane.ini"});
    // Saving asks for a restart; the running program keeps what it loaded.
    QCOMPARE(f.settings.systemID, qint16(1234));
    QCOMPARE(f.settings.username, QStringLiteral("张三"));
    QCOMPARE(f.settings.msgRing, QStringLiteral("2"));
    d->close();
}

void TestSetTing::saveWritesMissingKeysInOrder()
{
    Fixture f;
    // None of the keys exists yet, so each is added after the ones written before it.
    QVERIFY(f.writeSettings("[Quorvane]\r\nmsgTime=5\r\nintCheckCount=3\r\nmsgCound=2\r\n"
                            "ringCount=2\r\n\r\n[Tail]\r\nx=1\r\n"));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    // Loading warns once about the missing keys.
    QTRY_COMPARE(f.boxes.shown.size(), 1);
    // With no msgRing key the message list has no selection, and the ID and name boxes start
    // empty.
    QCOMPARE(f.sMsg()->currentIndex(), -1);
    QTest::keyClicks(f.sID(), QStringLiteral("1001"));
    QTest::keyClicks(f.sUsername(), QStringLiteral("op"));
    // Down on a list with no selection selects its first entry.
    QTest::keyClick(f.sRing(), Qt::Key_Down);
    QCOMPARE(f.sRing()->currentIndex(), 0);
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);
    QCOMPARE(f.boxTexts().last(), saved);
    // Missing keys go at the end of [Quorvane], before its blank line, in the order systemID,
    // username, msgRing, callRing, awayMinutes; the unselected message list is written as -1 and
    // awayMinutes takes its default 10.
    QCOMPARE(readBytes(f.path()),
             QByteArray("[Quorvane]\r\nmsgTime=5\r\nintCheckCount=3\r\nmsgCound=2\r\n"
                        "ringCount=2\r\nsystemID=1001\r\nusername=op\r\nmsgRing=-1\r\n"
                        "callRing=0\r\nawayMinutes=10\r\n\r\n[Tail]\r\nx=1\r\n"));
    d->close();
}

void TestSetTing::saveTriggers_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << QStringLiteral("button");
    QTest::newRow("Enter in the ID box") << QStringLiteral("enter");
    QTest::newRow("Enter on a list") << QStringLiteral("enter on list");
    QTest::newRow("Alt+S") << QStringLiteral("alt");
}

void TestSetTing::saveTriggers()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    clearBox(f.sID());
    QTest::keyClicks(f.sID(), QStringLiteral("4321"));

    // Saving twice writes the same keys twice and says so each time.
    for (int round = 1; round <= 2; ++round) {
        // Enter in the ID box and on the message list both reach the default save button; Alt+S is
        // the save button's access key.
        if (how == QLatin1String("button"))
            QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(f.sID(), Qt::Key_Return);
        else if (how == QLatin1String("enter on list"))
            QTest::keyClick(f.sMsg(), Qt::Key_Enter);
        else
            QTest::keyClick(f.sID(), Qt::Key_S, Qt::AltModifier);
        // An access key clicks its button the way a mouse does, a moment later.
        QTRY_COMPARE(f.boxes.shown.size(), round);
        QCOMPARE(f.boxes.shown.last().text, saved);
        QCOMPARE(readBytes(f.path()), standardFile(QStringLiteral("4321")));
    }
    QVERIFY(d && d->isVisible());
    d->close();
}

void TestSetTing::failedWrite_data()
{
    // Each row makes the write fail a different way; each must show the failure warning, keep the
    // dialog open, never show the saved notice, and leave the disk as it was.
    QTest::addColumn<QString>("where");
    QTest::newRow("folder that does not exist") << QStringLiteral("missing folder");
    QTest::newRow("parent is a regular file") << QStringLiteral("file as folder");
    QTest::newRow("settings file is a folder") << QStringLiteral("folder as file");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
    QTest::newRow("full disk") << QStringLiteral("full disk");
}

void TestSetTing::failedWrite()
{
    QFETCH(QString, where);
    Fixture f;
    QByteArray before;
    std::function<void()> undo;
    // Undoes the permission change or the mount when the test ends, also when a QVERIFY or QSKIP
    // returns early.
    auto restore = qScopeGuard([&] {
        if (undo)
            undo();
    });

    if (where == QLatin1String("missing folder")) {
        // Two levels below a folder that does not exist.
        f.folder = f.dir.filePath(QStringLiteral("gone/away"));
    } else if (where == QLatin1String("file as folder")) {
        f.folder = f.dir.filePath(QStringLiteral("plain"));
        QVERIFY(writeBytes(f.folder, "not a folder"));
    } else if (where == QLatin1String("folder as file")) {
        // A directory stands where the settings file should be.
        QVERIFY(QDir(f.folder).mkdir(QStringLiteral("quorvane.ini")));
    } else if (where == QLatin1String("read-only")) {
        // root ignores permission bits, so this row cannot fail for root.
        if (::geteuid() == 0)
            QSKIP("root writes into a read-only folder; the other rows fail for root too");
        before = standardFile();
        QVERIFY(f.writeSettings(before));
        QVERIFY(QFile::setPermissions(f.folder, QFile::ReadOwner | QFile::ExeOwner));
        undo = [&f] {
            QFile::setPermissions(f.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        };
    } else {
        if (::geteuid() != 0)
            QSKIP("a small tmpfs needs root to be mounted");
        // In a mount namespace of this thread alone, so that nothing outlives the test.
        QVERIFY2(::unshare(CLONE_NEWNS) == 0, strerror(errno));
        // Makes every mount under / private in the new namespace, so the tmpfs mounted next is not
        // propagated outside it.
        QVERIFY(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
        const QByteArray mountPoint = QFile::encodeName(f.folder);
        // A 64 KiB tmpfs over the fixture folder hides the folder's own contents while it is
        // mounted.
        QVERIFY2(::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") == 0,
                 strerror(errno));
        // MNT_DETACH unmounts even while something still uses the mount.
        undo = [mountPoint] { ::umount2(mountPoint.constData(), MNT_DETACH); };
        before = standardFile();
        QVERIFY(f.writeSettings(before));
        QFile filler(QDir(f.folder).filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        // Writes 4096-byte blocks until a write or flush fails, leaving no room for the settings
        // file to grow.
        while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
        }
        filler.close();
    }
    // Built again so that the opener gets the changed folder.
    f.makeOpener();

    QPointer<setTing> d = f.open();
    QVERIFY(d);
    // Without a file to read the load tells which keys it misses; that is not what is tested.
    QTest::qWait(0);
    const int boxesBefore = f.boxes.shown.size();
    clearBox(f.sID());
    QTest::keyClicks(f.sID(), QStringLiteral("1234"));
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);

    // Exactly one new box, however many loading showed.
    QCOMPARE(f.boxes.shown.size(), boxesBefore + 1);
    QCOMPARE(f.boxes.shown.last().text, SettingsDialogRules::saveFailedText(f.path()));
    QCOMPARE(f.boxes.shown.last().text,
             QStringLiteral("无法保存设置到文件 %1,设置没有改变。\n\n"
                            "请检查该文件所在的文件夹是否存在并且可写,以及磁盘空间是否已满。")
                 .arg(f.folder + QStringLiteral("/quorvane.ini")));
    QCOMPARE(f.boxes.shown.last().icon, IMessageBoxes::Icon::Warning);
    QVERIFY(!f.boxTexts().contains(saved));
    QVERIFY(d && d->isVisible());

    if (where == QLatin1String("missing folder")) {
        // The save created no part of the missing path.
        QVERIFY(!QFileInfo::exists(f.dir.filePath(QStringLiteral("gone"))));
    } else if (where == QLatin1String("file as folder")) {
        QCOMPARE(readBytes(f.folder), QByteArray("not a folder"));
    } else if (where == QLatin1String("folder as file")) {
        QVERIFY(QFileInfo(f.path()).isDir());
        QCOMPARE(QDir(f.folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    } else {
        // The old file whole, and no half-written copy beside it.
        QCOMPARE(readBytes(f.path()), before);
        QStringList expected{"quorvane.ini"};
        if (where == QLatin1String("full disk"))
            expected.prepend(QStringLiteral("filler"));
        // Sorted by name, filler comes before quorvane.ini, and no other file may be there.
        QCOMPARE(QDir(f.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }
    d->close();
}

void TestSetTing::ringViewTwice()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    // Set before opening, so the check below shows that previews leave the tag as it was.
    f.player.setTag(QStringLiteral("call"));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    f.player.log.clear();

    // The first press plays the selected call sound, mp3/2.mp3 for callRing=1; the second press
    // stops it and both captions return to idle.
    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    QCOMPARE(f.player.log, (QStringList{"url:mp3/2.mp3", "play"}));
    QVERIFY(f.player.playing);
    QCOMPARE(f.ringView()->text(), playing);
    QCOMPARE(f.msgView()->text(), idle);

    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    QCOMPARE(f.player.log, (QStringList{"url:mp3/2.mp3", "play", "stop"}));
    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);
    // Previews leave the player's tag alone.
    QCOMPARE(f.player.tag(), QStringLiteral("call"));
    d->close();
}

// A previewed sound that ends by itself is no longer being previewed: its button offers 试听
// again, and the next press plays it again rather than stopping nothing. An alert that takes
// the player over leaves the captions to the operator.
void TestSetTing::previewEndsByItself()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    f.player.log.clear();

    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    QCOMPARE(f.msgView()->text(), playing);
    // The player reports that the sound reached its end.
    f.player.finishMedia();
    QCOMPARE(f.msgView()->text(), idle);
    QCOMPARE(f.ringView()->text(), idle);
    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    // The second press plays the sound again rather than stopping.
    QCOMPARE(f.player.log, (QStringList{"url:ring/3.wav", "play", "url:ring/3.wav", "play"}));
    QCOMPARE(f.msgView()->text(), playing);

    // A URL set from outside, as by an alert, leaves the captions as they are.
    f.player.setUrl(QStringLiteral("mp3/1.mp3"));
    QCOMPARE(f.msgView()->text(), playing);
    d->close();
}

void TestSetTing::msgChoiceWhileRingPreviewPlays()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    f.player.log.clear();

    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    // Changing the message choice stops the player, yet the call button still reads as playing.
    QTest::keyClick(f.sMsg(), Qt::Key_Up);
    QCOMPARE(f.sMsg()->currentIndex(), 1);
    QCOMPARE(f.player.log, (QStringList{"url:mp3/2.mp3", "play", "stop"}));
    QVERIFY(!f.player.playing);
    QCOMPARE(f.ringView()->text(), playing);
    QCOMPARE(f.msgView()->text(), idle);

    // The next press only sets both captions back.
    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    QCOMPARE(f.player.log, (QStringList{"url:mp3/2.mp3", "play", "stop", "stop"}));
    QVERIFY(!f.player.playing);
    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);

    // Choosing in the call list resets only its own button.
    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    QCOMPARE(f.player.log.last(2), (QStringList{"url:ring/2.wav", "play"}));
    // Changing the call choice stops the player and resets only the call button, so the message
    // button still reads as playing while nothing plays.
    QTest::keyClick(f.sRing(), Qt::Key_Up);
    QCOMPARE(f.player.log.last(), QStringLiteral("stop"));
    QCOMPARE(f.msgView()->text(), playing);
    QCOMPARE(f.ringView()->text(), idle);
    d->close();
}

void TestSetTing::otherPreviewTakesOver()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    f.player.log.clear();

    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    // A press on the message button while the call preview plays loads and plays the message sound
    // without a stop first, and the captions swap.
    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    QCOMPARE(f.player.log, (QStringList{"url:mp3/2.mp3", "play", "url:ring/3.wav", "play"}));
    QCOMPARE(f.player.url(), QStringLiteral("ring/3.wav"));
    QCOMPARE(f.msgView()->text(), playing);
    QCOMPARE(f.ringView()->text(), idle);
    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    QCOMPARE(f.player.log.last(2), (QStringList{"url:mp3/2.mp3", "play"}));
    QCOMPARE(f.ringView()->text(), playing);
    QCOMPARE(f.msgView()->text(), idle);
    d->close();
}

void TestSetTing::previewWithoutEntryDoesNothing()
{
    Fixture f;
    // msgRing=-1 and ringCount=0 leave both lists without a selection, so presses touch neither
    // the player nor the captions and the URL stays mp3/1.mp3.
    QVERIFY(f.writeSettings("[Quorvane]\r\nmsgRing=-1\r\nmsgTime=5\r\ncallRing=0\r\n"
                            "systemID=1234\r\nusername=op\r\nintCheckCount=3\r\n"
                            "msgCound=3\r\nringCount=0\r\n"));
    f.player.setUrl(QStringLiteral("mp3/1.mp3"));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    f.player.log.clear();

    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    QVERIFY(f.player.log.isEmpty());
    QCOMPARE(f.player.url(), QStringLiteral("mp3/1.mp3"));
    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);
    d->close();
}

void TestSetTing::chosenWithTheMouse()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    QCOMPARE(f.msgView()->text(), playing);
    f.player.log.clear();

    // Open the list and pick its first entry, as an operator does.
    QComboBox *list = f.sMsg();
    QTest::mouseClick(list, Qt::LeftButton);
    QAbstractItemView *view = list->view();
    QTRY_VERIFY(view->isVisible());
    const QPoint first = view->visualRect(list->model()->index(0, 0)).center();
    // The list ignores a release that follows its opening too closely; click until it takes.
    QTRY_VERIFY((QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, first),
                 list->currentIndex() == 0));
    QTRY_VERIFY(!view->isVisible());
    // Choosing stops the player first and resets the button; the next press plays the new first
    // entry, ring/1.wav.
    QCOMPARE(f.player.log.first(), QStringLiteral("stop"));
    QCOMPARE(f.msgView()->text(), idle);
    QTest::mouseClick(f.msgView(), Qt::LeftButton);
    QCOMPARE(f.player.log.last(2), (QStringList{"url:ring/1.wav", "play"}));
    d->close();
}

void TestSetTing::closeDuringPreviewLeavesSound_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << QStringLiteral("button");
    QTest::newRow("Esc") << QStringLiteral("esc");
    QTest::newRow("Alt+C") << QStringLiteral("alt");
    QTest::newRow("close box") << QStringLiteral("close box");
}

void TestSetTing::closeDuringPreviewLeavesSound()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    // A preview is started and the ID edited, then the dialog is closed one of four ways;
    // pressCloseBox goes through the window manager's close path.
    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    // Edits that a cancel throws away.
    clearBox(f.sID());
    QTest::keyClicks(f.sID(), QStringLiteral("5555"));
    f.player.log.clear();

    if (how == QLatin1String("button"))
        QTest::mouseClick(f.cmdCancel(), Qt::LeftButton);
    else if (how == QLatin1String("esc"))
        QTest::keyClick(f.sID(), Qt::Key_Escape);
    else if (how == QLatin1String("alt"))
        QTest::keyClick(f.sID(), Qt::Key_C, Qt::AltModifier);
    else
        pressCloseBox(d);
    QTRY_VERIFY(!d);
    // Closing leaves the preview sounding, calls nothing on the player, writes nothing and shows
    // no box.
    QVERIFY(f.player.playing);
    QVERIFY(f.player.log.isEmpty());
    QCOMPARE(readBytes(f.path()), standardFile());
    QVERIFY(f.boxes.shown.isEmpty());

    // Opening again stops it, and starts from the file.
    d = f.open();
    QVERIFY(d);
    QCOMPARE(f.player.log, (QStringList{"stop", "stop"}));
    QVERIFY(!f.player.playing);
    QCOMPARE(f.ringView()->text(), idle);
    QCOMPARE(f.msgView()->text(), idle);
    QCOMPARE(f.sID()->text(), QStringLiteral("1234"));
    d->close();
}

void TestSetTing::loadingAfterASave()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    clearBox(f.sID());
    QTest::keyClicks(f.sID(), QStringLiteral("02345"));
    clearBox(f.sUsername());
    commitText(f.sUsername(), QStringLiteral("王五"));
    // Home selects the first message entry; Up moves the call list from 1 to 0.
    QTest::keyClick(f.sMsg(), Qt::Key_Home);
    QTest::keyClick(f.sRing(), Qt::Key_Up);
    QTest::mouseClick(f.cmdUpdate(), Qt::LeftButton);
    QCOMPARE(f.boxTexts(), QStringList{saved});
    QTest::mouseClick(f.cmdCancel(), Qt::LeftButton);
    QTRY_VERIFY(!d);

    d = f.open();
    QVERIFY(d);
    // Reloaded as a number, the ID loses its leading zero, while the file keeps "02345" as typed.
    QCOMPARE(f.sID()->text(), QStringLiteral("2345"));
    QCOMPARE(f.sUsername()->text(), QStringLiteral("王五"));
    QCOMPARE(f.sMsg()->currentIndex(), 0);
    QCOMPARE(f.sRing()->currentIndex(), 0);
    // The saved sounds reach the record, and with it the next alerts.
    QCOMPARE(f.settings.systemID, qint16(2345));
    QCOMPARE(f.settings.username, QStringLiteral("王五"));
    QCOMPARE(f.settings.msgRing, QStringLiteral("0"));
    QCOMPARE(f.settings.callRing, QStringLiteral("0"));
    QCOMPARE(readBytes(f.path()), standardFile(QStringLiteral("02345"), QStringLiteral("王五"),
                                               QStringLiteral("0"), QStringLiteral("0")));
    d->close();
}

void TestSetTing::oneDialogAtATime()
{
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    f.owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.owner));
    // A console has long been framed when its settings are opened.
    QTRY_VERIFY(f.owner.frameGeometry() != f.owner.geometry());
    QTRY_VERIFY(frameOnScreen(&f.owner).isValid());
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    // Opened centred over its owner, frames as drawn on the screen.
    const auto offCentre = [&] {
        const QRect dialog = frameOnScreen(d);
        return dialog.isValid()
                   ? (dialog.center() - frameOnScreen(&f.owner).center()).manhattanLength()
                   : -1;
    };
    QTRY_VERIFY2(
        offCentre() >= 0 && offCentre() <= 2,
        qPrintable(QStringLiteral("dialog %1, owner %2")
                       .arg(rectText(frameOnScreen(d)), rectText(frameOnScreen(&f.owner)))));

    clearBox(f.sID());
    QTest::keyClicks(f.sID(), QStringLiteral("7777"));
    QTest::mouseClick(f.ringView(), Qt::LeftButton);
    f.player.log.clear();

    QWidget other;
    other.setWindowTitle(QStringLiteral("another window"));
    // A window covering the dialog's frame with 20 pixels to spare on each side.
    other.setGeometry(d->frameGeometry().adjusted(-20, -20, 20, 20));
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_COMPARE(activeWindowOnScreen(), other.winId());

    // Opening again returns the living dialog and makes it the active window.
    QCOMPARE(f.opener->open(), d.data());
    QTRY_COMPARE(activeWindowOnScreen(), d->winId());
    QTRY_COMPARE(QApplication::activeWindow(), d.data());
    QCOMPARE(settingDialogsAlive(), 1);
    // Brought to the front as it was: not loaded again.
    QCOMPARE(f.sID()->text(), QStringLiteral("7777"));
    QCOMPARE(f.ringView()->text(), playing);
    QVERIFY(f.player.log.isEmpty());

    // Minimized by the window manager, it comes back as well.
    const QString minimize = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    QVERIFY2(!minimize.isEmpty(), "xdotool is missing");
    // xdotool minimizes through the window manager; exit code 0 means the request went out.
    QCOMPARE(QProcess::execute(minimize,
                               {QStringLiteral("windowminimize"), QString::number(d->winId())}),
             0);
    const auto wmState = [&d] {
        return xprop(
            {QStringLiteral("-id"), QString::number(d->winId()), QStringLiteral("WM_STATE")});
    };
    // WM_STATE turns Iconic once minimized and Normal again after opening.
    QTRY_VERIFY(wmState().contains(QStringLiteral("Iconic")));
    QCOMPARE(f.opener->open(), d.data());
    QTRY_VERIFY(wmState().contains(QStringLiteral("Normal")));
    QTRY_COMPARE(activeWindowOnScreen(), d->winId());
    QCOMPARE(f.sID()->text(), QStringLiteral("7777"));

    // Once closed, the next opening makes a new one.
    d->close();
    QTRY_VERIFY(!d);
    // Once the dialog is gone the opener holds none.
    QVERIFY(!f.opener->dialog());
    d = f.open();
    QVERIFY(d);
    QCOMPARE(settingDialogsAlive(), 1);
    QCOMPARE(f.sID()->text(), QStringLiteral("1234"));
    d->close();
}

void TestSetTing::opensOverAHiddenConsole_data()
{
    QTest::addColumn<bool>("minimized");
    QTest::newRow("hidden in the tray") << false;
    QTest::newRow("minimized") << true;
}

void TestSetTing::opensOverAHiddenConsole()
{
    QFETCH(bool, minimized);
    Fixture f;
    QVERIFY(f.writeSettings(standardFile()));
    // The console spends most of its life hidden in the tray, and may have been left where
    // a dialog centred over it would stick out of the screen.
    f.owner.move(900, 500);
    f.owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.owner));
    // The console is either minimized, which WM_STATE confirms, or hidden, before the dialog
    // opens.
    if (minimized) {
        f.owner.showMinimized();
        QTRY_VERIFY(xprop({QStringLiteral("-id"), QString::number(f.owner.winId()),
                           QStringLiteral("WM_STATE")})
                        .contains(QStringLiteral("Iconic")));
    } else {
        f.owner.hide();
        QTRY_VERIFY(!f.owner.isVisible());
    }
    QPointer<setTing> d = f.open();
    QVERIFY(d);
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QTRY_COMPARE(activeWindowOnScreen(), d->winId());
    QVERIFY(xprop({QStringLiteral("-id"), QString::number(d->winId()), QStringLiteral("WM_STATE")})
                .contains(QStringLiteral("Normal")));
    // The whole frame must lie within the screen's available area; the failure message gives the
    // frame.
    QTRY_VERIFY2(QGuiApplication::primaryScreen()->availableGeometry().contains(d->frameGeometry()),
                 qPrintable(QStringLiteral("dialog %1,%2 %3x%4")
                                .arg(d->frameGeometry().x())
                                .arg(d->frameGeometry().y())
                                .arg(d->frameGeometry().width())
                                .arg(d->frameGeometry().height())));
    d->close();
}

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot as a test; the
// moc include supplies the meta-object for TestSetTing, which is declared in this source.
QTEST_MAIN(TestSetTing)
#include "tst_setting.moc"
